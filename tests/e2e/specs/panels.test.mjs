// The page's history, maintenance, settings, appearance and help panels in the real program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, freshDataDir, invoke, reloadPage } from '../lib/app.mjs';
import { confirmDialog, selectRow } from '../lib/notes.mjs';

async function call(browser, name, args) {
  const answer = await invoke(browser, name, args);
  assert.equal(answer.err, undefined, `${name}: ${answer.err}`);
  return answer.ok;
}

// A note made through the backend, then the page reloaded so its list holds it.
async function makeNote(browser, title, content, parentId = null) {
  const id = await call(browser, 'create_note', { title, parentId });
  await call(browser, 'update_note', { id, title, content });
  return id;
}

const $ = (browser, sel) => browser.$(sel);
async function click(browser, sel) {
  const el = await browser.$(sel);
  await el.waitForClickable({ timeout: 5000 });
  await el.click();
}
const textOf = (browser, sel) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, sel);
async function waitText(browser, sel, wanted, timeout = 5000) {
  await browser.waitUntil(async () => {
    const text = await textOf(browser, sel);
    return text !== null && (wanted instanceof RegExp ? wanted.test(text) : text.includes(wanted));
  }, { timeout, timeoutMsg: `${sel} never showed ${wanted}; it shows ${await textOf(browser, sel)}` });
}
async function openNote(browser, id) {
  await click(browser, `[data-test="row-${id}"]`);
  await (await $(browser, '[data-test="history-meta"]')).waitForExist({ timeout: 5000 });
}
async function openMaintenance(browser) {
  await click(browser, '[data-test="toolbar-settings"]');
  await click(browser, '[data-test="open-maintenance"]');
  await (await $(browser, '[data-test="maintenance"]')).waitForExist({ timeout: 5000 });
}
// The text of the open alert box, or null when none is open.
async function alertText(browser) {
  try {
    return await browser.getAlertText();
  } catch {
    return null;
  }
}
const snapshotsOf = (browser, historyId) => call(browser, 'get_note_snapshots', { historyId });
const noteOf = (browser, id) => call(browser, 'get_note', { id });

test('history: a label of spaces clears it, and a restore brings back the old title too', async () => {
  await withApp('history-label', freshDataDir(), async (browser) => {
    const id = await makeNote(browser, 'Old title', 'line one\nline two');
    await reloadPage(browser);
    await openNote(browser, id);
    const { history_id: historyId } = await noteOf(browser, id);
    const before = (await snapshotsOf(browser, historyId)).length;
    await click(browser, '[data-test="checkpoint"]');
    await browser.waitUntil(async () => (await snapshotsOf(browser, historyId)).length === before + 1, { timeout: 5000 });
    assert.equal((await snapshotsOf(browser, historyId))[0].kind, 'manual');
    await waitText(browser, '[data-test="last-checkpoint"]', 'last checkpoint just now');

    await call(browser, 'update_note', { id, title: 'New title', content: 'line one\nline changed\nline three' });
    await reloadPage(browser);
    await openNote(browser, id);
    await click(browser, '[data-test="open-history"]');
    await waitText(browser, '[data-test="snapshot-title"]', 'Old title');
    // One line changed and one added: two current lines match nothing of the snapshot.
    await waitText(browser, '[data-test="current-only"]', '2 current lines not present here.');
    assert.equal(await textOf(browser, '[data-test="legend-modified"]'), 'Changed in current');

    const saveLabel = async (typed) => {
      await click(browser, '[data-test="edit-label"]');
      const field = await $(browser, '[data-test="label-field"]');
      await field.setValue(typed);
      await click(browser, '[data-test="label-save"]');
      await (await $(browser, '[data-test="label-form"]')).waitForExist({ reverse: true, timeout: 5000 });
    };
    await saveLabel('  keep me  ');
    await browser.waitUntil(async () => (await snapshotsOf(browser, historyId))[0].label === 'keep me', { timeout: 5000 });
    await saveLabel('     ');
    await browser.waitUntil(async () => (await snapshotsOf(browser, historyId))[0].label === null, { timeout: 5000 });

    await click(browser, '[data-test="restore-snapshot"]');
    await browser.waitUntil(async () => (await noteOf(browser, id)).title === 'Old title', { timeout: 5000 });
    assert.equal((await noteOf(browser, id)).content, 'line one\nline two');
    // An unchanged label sends nothing: with the snapshot gone from the backend, saving it shows no failure, while a
    // changed label does.
    await saveLabel('tail');
    const chosenId = await browser.execute(() => document.querySelector('[data-test="snapshot-select"]').value);
    await browser.waitUntil(async () => (await snapshotsOf(browser, historyId)).find((x) => x.id === chosenId)?.label === 'tail', { timeout: 5000 });
    await click(browser, '[data-test="edit-label"]');
    await call(browser, 'delete_note_snapshot', { snapshotId: chosenId });
    await (await $(browser, '[data-test="label-field"]')).setValue(' tail ');
    await click(browser, '[data-test="label-save"]');
    await browser.pause(500);
    assert.equal(await alertText(browser), null);
    await click(browser, '[data-test="edit-label"]');
    await (await $(browser, '[data-test="label-field"]')).setValue('changed');
    await click(browser, '[data-test="label-save"]');
    await browser.waitUntil(async () => (await alertText(browser)) !== null, { timeout: 5000, timeoutMsg: 'a failed label change shows no alert' });
    assert.match(await alertText(browser), /^Could not update that checkpoint's label: /);
    await browser.acceptAlert();

    const shownTitle = () => browser.execute(() => document.querySelector('[data-test="note-title"]').value);
    await browser.waitUntil(async () => (await shownTitle()) === 'Old title', {
      timeout: 5000,
      timeoutMsg: `the title field shows ${await shownTitle()}`,
    });
  });
});

test('deleting the only conflict snapshot of a note drops it from the ⚠ search step', async () => {
  await withApp('history-conflict', freshDataDir(), async (browser) => {
    const id = await makeNote(browser, 'Changed on both', 'ours');
    const { history_id: historyId } = await noteOf(browser, id);
    await call(browser, 'e2e_conflict_snapshot', { id, title: 'Changed on both', content: 'theirs' });
    const conflicts = (await snapshotsOf(browser, historyId)).filter((x) => x.kind === 'conflict');
    assert.deepEqual(conflicts.map((x) => [x.label, x.content]), [['conflict · another device', 'theirs']]);
    assert.deepEqual(await call(browser, 'notes_with_conflicts'), [id]);

    await reloadPage(browser);
    await click(browser, '[data-test="open-search"]');
    await click(browser, '[data-test="search-options"]');
    await click(browser, '[data-test="add-conflicts"]');
    await browser.keys('Escape');
    await waitText(browser, '[data-test="trail-chip"]', '⚠');
    const shownRows = () => browser.execute(() => [...document.querySelectorAll('[data-test^="row-"]')].map((e) => e.dataset.test));
    await browser.waitUntil(async () => (await shownRows()).join() === `row-${id}`, {
      timeout: 5000,
      timeoutMsg: `the conflicts step shows ${await shownRows()}`,
    });

    await openNote(browser, id);
    await click(browser, '[data-test="open-history"]');
    await (await $(browser, '[data-test="snapshot-select"]')).waitForExist({ timeout: 5000 });
    await browser.execute((snapshotId) => {
      const select = document.querySelector('[data-test="snapshot-select"]');
      select.value = snapshotId;
      select.dispatchEvent(new Event('change'));
    }, conflicts[0].id);
    await waitText(browser, '[data-test="snapshot-title"]', 'Changed on both');
    await click(browser, '[data-test="delete-snapshot"]');
    await confirmDialog(browser);
    await browser.waitUntil(async () => (await shownRows()).length === 0, {
      timeout: 5000,
      timeoutMsg: `after the deletion the conflicts step shows ${await shownRows()}`,
    });
    assert.deepEqual(await textOf(browser, '.kvl-empty'), 'No notes match the current filter.');
    assert.deepEqual(await call(browser, 'notes_with_conflicts'), []);
    assert.equal((await snapshotsOf(browser, historyId)).some((x) => x.kind === 'conflict'), false);
  });
});

test('a deleted note comes back from the deleted-notes dialog and is selected', async () => {
  await withApp('deleted-notes', freshDataDir(), async (browser) => {
    const id = await makeNote(browser, 'Gone for now', 'text');
    await call(browser, 'delete_note', { id });
    await reloadPage(browser);
    await click(browser, '[data-test="toolbar-settings"]');
    await click(browser, '[data-test="open-deleted-notes"]');
    await waitText(browser, '[data-test="deleted-select"]', 'Gone for now');
    await click(browser, '[data-test="restore-note"]');
    await waitText(browser, '[data-test="deleted-empty"]', 'No deleted notes are recoverable.');
    const notes = (await call(browser, 'get_all_notes')).filter((n) => n.title === 'Gone for now');
    assert.equal(notes.length, 1);
    await browser.waitUntil(
      async () => browser.execute((nid) => document.querySelector(`[data-test="row-${nid}"]`)?.classList.contains('selected'), notes[0].id),
      { timeout: 5000, timeoutMsg: 'the recovered note is not selected' },
    );
  });
});

test('history cleanup: the latest cutoff decides the preview, and Delete removes exactly its snapshots', async () => {
  await withApp('cleanup', freshDataDir(), async (browser) => {
    const a = await makeNote(browser, 'A', 'a');
    const b = await makeNote(browser, 'B', 'b');
    for (const id of [a, a, b]) await call(browser, 'create_note_snapshot', { noteId: id });
    const stored = (await call(browser, 'history_snapshot_counts')).reduce((sum, c) => sum + c.count, 0);
    const notes = (await call(browser, 'get_all_notes')).length;
    assert.ok(stored >= 3);
    await reloadPage(browser);
    await openMaintenance(browser);
    await waitText(browser, '[data-test="cleanup-to-delete"]', /permanently delete\s*0/);
    // Two quick changes: only the second choice's preview is shown.
    await browser.execute(() => {
      const select = document.querySelector('[data-test="cleanup-cutoff"]');
      for (const value of ['days90', 'all']) {
        select.value = value;
        select.dispatchEvent(new Event('change'));
      }
    });
    const all = new RegExp(`permanently delete\\s*${stored} snapshots`);
    await waitText(browser, '[data-test="cleanup-to-delete"]', all);
    await browser.pause(300);
    await waitText(browser, '[data-test="cleanup-to-delete"]', all);
    assert.match(await textOf(browser, '[data-test="cleanup-scope"]'), new RegExp(`All history · ${notes} live notes · deleted notes included`));
    await click(browser, '[data-test="cleanup-review"]');
    await waitText(browser, '[data-test="cleanup-confirm"]', `Delete exactly ${stored} snapshots`);
    await click(browser, '[data-test="cleanup-delete"]');
    await waitText(browser, '[data-test="cleanup-to-delete"]', /permanently delete\s*0/);
    const counts = await call(browser, 'history_snapshot_counts');
    assert.equal(counts.reduce((sum, c) => sum + c.count, 0), 0);
  });
});

test('maintenance: old chips are rewritten outside code, escaped tokens repaired with the title edit kept', async () => {
  await withApp('maintenance-repairs', freshDataDir(), async (browser) => {
    const old = await makeNote(browser, 'Old', 'Pay @deadline[2026-05-01]\n\n````\n@deadline[2026-05-01]\n```\nstill code\n````\nand `@deadline[2026-05-02]`');
    const escaped = await makeNote(browser, 'Escaped', 'Tagged #tag\\[x\\*y] here');
    await reloadPage(browser);
    await openNote(browser, escaped);
    // An edit typed into the open note, not yet saved when the repair starts.
    await (await $(browser, '[data-test="note-title"]')).setValue('Escaped and edited');
    await openMaintenance(browser);
    await waitText(browser, '[data-test="old-chips"]', '1 chip in the old format');
    await click(browser, '[data-test="old-review"]');
    await click(browser, '[data-test="old-repair"]');
    await waitText(browser, '[data-test="old-chips"]', '✓ No chips in the old format.');
    assert.equal(
      (await noteOf(browser, old)).content,
      'Pay !deadline[2026-05-01]\n\n````\n@deadline[2026-05-01]\n```\nstill code\n````\nand `@deadline[2026-05-02]`',
    );
    await waitText(browser, '[data-test="escaped-tokens"]', '1 corrupted chip token');
    await click(browser, '[data-test="escaped-review"]');
    await click(browser, '[data-test="escaped-repair"]');
    await waitText(browser, '[data-test="escaped-tokens"]', '✓ No corrupted tokens found.');
    const repaired = await noteOf(browser, escaped);
    assert.equal(repaired.content, 'Tagged #tag[x*y] here');
    assert.equal(repaired.title, 'Escaped and edited');
  });
});

test('maintenance: an unreferenced blob is listed and deleted; a sound vault checks clean', async () => {
  await withApp('maintenance-blobs', freshDataDir(), async (browser) => {
    const id = await makeNote(browser, 'Pictures', 'none here');
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    await call(browser, 'save_image_blob', { noteId: id, bytesBase64: png, mime: 'image/png' });
    await reloadPage(browser);
    await openMaintenance(browser);
    await waitText(browser, '[data-test="orphaned-blobs"]', '1 orphaned image blob found');
    await click(browser, '[data-test="blobs-review"]');
    await click(browser, '[data-test="blobs-delete"]');
    await waitText(browser, '[data-test="orphaned-blobs"]', '✓ No orphaned blobs found.');
    assert.equal((await call(browser, 'preview_orphaned_blobs')).count, 0);
    await click(browser, '[data-test="check-every-item"]');
    await waitText(browser, '[data-test="check-result"]', /^Checked \d+ items? — nothing wrong$/);
  });
});

test('settings: Copy diagnostics fills the clipboard; the toolbar tooltips come from the help', async () => {
  await withApp('diagnostics', freshDataDir(), async (browser) => {
    // The help is read once the page has started; the button shows its own label until then.
    const fromHelp =
      'App-wide preferences — language, spellcheck, appearance, encryption strength, deleted notes, and database maintenance.';
    const tooltip = async () => (await $(browser, '[data-test="toolbar-settings"]')).getAttribute('title');
    await browser.waitUntil(async () => (await tooltip()) === fromHelp, { timeout: 5000 }).catch(() => {});
    assert.equal(await tooltip(), fromHelp);
    await call(browser, 'plugin:clipboard-manager|write_text', { text: 'before' });
    await click(browser, '[data-test="toolbar-settings"]');
    await waitText(browser, '[data-test="settings-version"]', /^Korvalune \d/);
    await click(browser, '[data-test="copy-diagnostics"]');
    const { report } = await call(browser, 'get_diagnostics');
    await browser.waitUntil(async () => (await call(browser, 'plugin:clipboard-manager|read_text')) === report, {
      timeout: 5000,
      timeoutMsg: 'the clipboard does not hold the report',
    });
    assert.ok(report.length > 0);
  });
});

test('two quick "+ Insert examples" make one Examples note with every example below it', async () => {
  await withApp('insert-examples', freshDataDir(), async (browser) => {
    await click(browser, '[data-test="toolbar-help"]');
    await browser.execute(() => {
      const button = document.querySelector('[data-test="insert-examples"]');
      button.click();
      button.click();
    });
    await browser.waitUntil(async () => (await textOf(browser, '[data-test="insert-examples"]'))?.trim() === '+ Insert examples', { timeout: 10000 });
    const notes = await call(browser, 'get_all_notes');
    const roots = notes.filter((n) => n.parent_id === null && n.title === 'Examples');
    assert.equal(roots.length, 1);
    const children = notes.filter((n) => n.parent_id === roots[0].id);
    assert.equal(children.length, 14);
    assert.equal(children[0].title, '#ref (create an entry)');
    assert.match(children[0].content, /#ref\[alias=/);
  });
});

test('every inserted example opens in the rich editor editable, whole, and with its mentions found', async () => {
  await withApp('examples-open', freshDataDir(), async (browser) => {
    await click(browser, '[data-test="toolbar-help"]');
    await click(browser, '[data-test="insert-examples"]');
    await browser.waitUntil(async () => (await textOf(browser, '[data-test="insert-examples"]'))?.trim() === '+ Insert examples', { timeout: 10000 });
    const notes = await call(browser, 'get_all_notes');
    const parent = notes.find((n) => n.parent_id === null && n.title === 'Examples');
    const children = notes.filter((n) => n.parent_id === parent.id);
    assert.equal(children.length, 14);
    await click(browser, `[data-test="row-${parent.id}"] [data-test="chevron"]`);
    const faults = [];
    for (const note of children) {
      await selectRow(browser, note.id);
      await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-rich-editor[data-ready] .ProseMirror')), { timeout: 8000 });
      await browser.pause(200);
      const seen = await browser.execute(() => ({
        locked: document.querySelector('.kvl-rich-editor[data-locked], [data-test="lock-banner"]') !== null,
        editable: document.querySelector('.kvl-rich-editor .ProseMirror')?.getAttribute('contenteditable'),
        mentions: [...document.querySelectorAll('.kvl-rich-editor .kvl-chip-rel')].map((e) => e.dataset.state),
      }));
      if (seen.locked || seen.editable !== 'true' || seen.mentions.some((m) => m !== 'ok')) faults.push(`${note.title}: ${JSON.stringify(seen)}`);
    }
    assert.deepEqual(faults, []);
    // The mention points at the Examples note itself.
    const rel = (await call(browser, 'get_all_notes')).find((n) => n.title === '@rel (mention a note)');
    assert.match(rel.content, new RegExp(`@rel\\[id=${parent.id}\\|title=Examples\\]`));
  });
});

test('in Russian the help shows Russian topics with the English examples', async () => {
  await withApp('help-ru', freshDataDir(), async (browser) => {
    await click(browser, '[data-test="toolbar-settings"]');
    await browser.execute(() => {
      const select = document.querySelector('[data-test="settings-language"]');
      select.value = 'ru';
      select.dispatchEvent(new Event('change'));
    });
    await browser.keys('Escape');
    await browser.execute(() => document.querySelector('.kvl-backdrop')?.click());
    await click(browser, '[data-test="toolbar-help"]');
    const search = await $(browser, '[data-test="help-search"]');
    await search.setValue('@ref');
    await waitText(browser, '[data-topic="ref-chip"]', '@ref (ссылка на запись)');
    await waitText(browser, '[data-topic="ref-chip"] [data-section="example"]', 'Call @ref[alice] about the budget.');
    await waitText(browser, '[data-topic="ref-chip"] [data-section="intro"]', 'Чип');
    await search.setValue('zzz');
    await waitText(browser, '[data-test="help-no-match"]', 'zzz');
  });
});

test('an imported appearance file keeps only its valid values; export writes the current state', async () => {
  const dataDir = freshDataDir();
  await withApp('appearance-file', dataDir, async (browser) => {
    await browser.execute(() => localStorage.setItem('korvalune-custom-css', '.mine { color: red; }'));
    await reloadPage(browser);
    const file = join(dataDir, 'look.json');
    writeFileSync(file, JSON.stringify({
      version: 1,
      uiScale: 125,
      toolbarScale: 140,
      cssOverrides: {
        '--color-accent': ' #ff0000 ',
        '--color-border': 'url(https://example.invalid/x.png)',
        '--tree-leaf-indent': `${'1'.repeat(199)}px`,
        '--no-such-variable': '#00ff00',
      },
      customCss: 'body { display: none; }',
    }));
    await click(browser, '[data-test="toolbar-settings"]');
    await click(browser, '[data-test="open-appearance"]');
    await call(browser, 'e2e_answer_dialogs', { answers: [file] });
    await click(browser, '[data-test="appearance-import"]');
    await browser.waitUntil(async () => (await browser.execute(() => localStorage.getItem('korvalune-css-overrides'))) !== null, { timeout: 5000 });
    const state = await browser.execute(() => ({
      overrides: JSON.parse(localStorage.getItem('korvalune-css-overrides')),
      css: document.getElementById('custom-css').textContent,
      settings: JSON.parse(localStorage.getItem('korvalune-settings')),
      accent: getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim(),
    }));
    assert.deepEqual(state.overrides, { '--color-accent': '#ff0000' });
    assert.equal(state.css, ':root {\n  --color-accent: #ff0000;\n}\n\n.mine { color: red; }');
    assert.equal(state.accent, '#ff0000');
    assert.equal(state.settings.uiScale, 125);
    assert.equal(state.settings.toolbarScale, 100);

    const out = join(dataDir, 'out.json');
    await call(browser, 'e2e_answer_dialogs', { answers: [out] });
    // The imported 125 % zoom leaves the panel's buttons where the driver does not reach them.
    await browser.execute(() => document.querySelector('[data-test="appearance-export"]').click());
    await browser.waitUntil(() => { try { return readFileSync(out, 'utf8').length > 0; } catch { return false; } }, { timeout: 5000 });
    const written = readFileSync(out, 'utf8');
    assert.deepEqual(Object.keys(JSON.parse(written)), ['version', 'uiScale', 'toolbarScale', 'cssOverrides', 'customCss', 'checklistStatusStyles']);
    assert.equal(JSON.parse(written).customCss, '.mine { color: red; }');
    assert.match(written, /^{\n  "version": 1,/);
  });
});
