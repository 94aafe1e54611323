// The import dialog and the Markdown export in the real program. The backend's folder picker takes its answers from
// the tests' queue (e2e_answer_dialogs). The fixture holds Inbox.md and Projects/ with Alpha.md and Beta.md.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withApp, freshDataDir, invoke } from '../lib/app.mjs';

const kFixture = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'import');

async function answerDialogs(browser, ...answers) {
  assert.deepEqual(await invoke(browser, 'e2e_answer_dialogs', { answers }), { ok: null });
}
const text = (browser, selector) =>
  browser.execute((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
const noteIds = async (browser) => (await invoke(browser, 'get_all_notes')).ok.map((n) => n.id).sort();

async function waitForText(browser, selector, expected) {
  await browser.waitUntil(async () => (await text(browser, selector)) === expected, {
    timeout: 8000,
    timeoutMsg: `${selector} read ${await text(browser, selector)}, not ${expected}`,
  });
}
async function choose(browser, name) {
  await browser.$('[data-test="database-button"]').click();
  const item = await browser.$('[data-test="database-menu"]').$(`button=${name}`);
  await item.waitForExist({ timeout: 3000 });
  await item.click();
}
async function openImport(browser) {
  await choose(browser, 'Import notes…');
  await browser.$('[data-test="import-dialog"]').waitForExist({ timeout: 3000 });
}
const row = (browser, title) => browser.$(`[data-test="import-tree"] [data-title="${title}"]`);
const chipOf = (browser, title) =>
  browser.execute((t) => {
    const chip = document.querySelector(`[data-test="import-tree"] [data-title="${t}"] [data-test="import-chip"]`);
    return chip ? `${chip.className.replace('kvl-import-chip ', '')}: ${chip.textContent.trim()}` : 'none';
  }, title);

test('import: an unticked folder passes its override on, the gate, the commit with progress and its removal', async () => {
  await withApp('import-commit', freshDataDir(), async (browser) => {
    const before = await noteIds(browser);
    await openImport(browser);
    await answerDialogs(browser, kFixture);
    await browser.$('[data-test="import-choose"]').click();
    await row(browser, 'Alpha').waitForExist({ timeout: 8000 });
    assert.equal(await text(browser, '[data-test="import-gate"]'), '2 branches have no destination');
    assert.equal(await chipOf(browser, 'Inbox'), 'chip-unassigned: no destination');

    // Projects unticked and sent to the root level: its children go there, and only they count for it.
    await row(browser, 'Projects').$('[data-test="import-tick"]').click();
    // The row's key T opens its target menu.
    await row(browser, 'Projects').$('.kvl-import-title').click();
    await browser.keys('t');
    await browser.$('[data-test="import-target-menu"]').$('button=Root level').click();
    assert.equal(await chipOf(browser, 'Projects'), 'chip-explicit: Root level');
    await row(browser, 'Projects').$('[data-test="import-target"]').click();
    await browser.$('[data-test="import-target-menu"]').$("button=Clear this branch's destination").waitForExist({ timeout: 2000 });
    await browser.keys('Escape');
    await browser.$('[data-test="import-target-menu"]').waitForExist({ reverse: true, timeout: 2000 });
    assert.ok(await browser.$('[data-test="import-dialog"]').isExisting(), 'Escape closed the menu alone');
    assert.equal(await chipOf(browser, 'Alpha'), 'chip-inherited: Root level');
    assert.equal(await chipOf(browser, 'Beta'), 'chip-inherited: Root level');
    assert.match(await text(browser, '[data-test="import-branch"]'), /^Projects\s+\(2\) → Root level/);

    // Inbox alone is left without a destination: the singular hint, and no import yet.
    await waitForText(browser, '[data-test="import-gate"]', '1 branch has no destination');
    assert.equal(await browser.$('[data-test="import-confirm"]').isEnabled(), false);
    await browser.$('[data-test="import-default-root"]').click();
    await waitForText(browser, '[data-test="import-gate"]', '');
    assert.equal(await text(browser, '[data-test="import-confirm"]'), 'Import 3 notes');
    assert.equal(await chipOf(browser, 'Inbox'), 'chip-inherited: Root level');

    // The button's texts while the commit runs are recorded as they change.
    await browser.execute(() => {
      const button = document.querySelector('[data-test="import-confirm"]');
      window.__confirmTexts = [];
      new MutationObserver(() => window.__confirmTexts.push(button.textContent.trim())).observe(button, {
        childList: true,
        subtree: true,
        characterData: true,
      });
    });
    await browser.$('[data-test="import-confirm"]').click();
    await waitForText(browser, '.kvl-toast-context', 'Imported 3 notes');
    assert.equal(await browser.$('[data-test="import-dialog"]').isExisting(), false);
    const shown = await browser.execute(() => window.__confirmTexts);
    assert.ok(shown.some((s) => /^(Importing…|Writing notes \d+\/\d+…|Reading images|Writing the report…|Saving database…)/.test(s)), JSON.stringify(shown));
    assert.match(await text(browser, '.kvl-toast-message'), /see the report note|the report note has the details/);

    const imported = (await invoke(browser, 'get_all_notes')).ok.filter((n) => !before.includes(n.id));
    assert.equal(imported.length, 4);  // the three notes and the report
    for (const title of ['Alpha', 'Beta', 'Inbox']) {
      assert.equal(imported.find((n) => n.title === title)?.parent_id, null, `${title} is at the root level`);
    }

    await browser.$('.kvl-toast').$('button=Remove this import').click();
    await browser.waitUntil(async () => JSON.stringify(await noteIds(browser)) === JSON.stringify(before), {
      timeout: 8000,
      timeoutMsg: 'the imported notes and the report are still there',
    });
  });
});

test('import: a closed folder picker shows nothing; Escape and a press beside the dialog close it', async () => {
  await withApp('import-cancelled', freshDataDir(), async (browser) => {
    await openImport(browser);
    await answerDialogs(browser, 'cancelled');
    await browser.$('[data-test="import-choose"]').click();
    await waitForText(browser, '[data-test="import-choose"]', 'Choose folder…');
    await browser.pause(200);
    assert.equal(await browser.$('[data-test="import-error"]').isExisting(), false);
    assert.equal(await browser.$('[data-test="import-tree"]').isExisting(), false);
    assert.equal(await browser.$('.kvl-toast').isExisting(), false);
    assert.deepEqual((await invoke(browser, 'e2e_dialog_requests')).ok.map((r) => r.kind), ['folder']);
    await browser.keys('Escape');
    await browser.$('[data-test="import-dialog"]').waitForExist({ reverse: true, timeout: 3000 });

    // A press beside the dialog closes an open target menu first, then the dialog, which releases the scan.
    await openImport(browser);
    await answerDialogs(browser, kFixture);
    await browser.$('[data-test="import-choose"]').click();
    await row(browser, 'Inbox').waitForExist({ timeout: 8000 });
    await row(browser, 'Inbox').$('[data-test="import-target"]').click();
    const menu = browser.$('[data-test="import-target-menu"]');
    await menu.waitForExist({ timeout: 2000 });
    const [x, y] = await browser.execute(() => {
      const r = document.querySelector('.kvl-import').getBoundingClientRect();
      return [Math.round(r.left / 2), Math.round(innerHeight / 2)];
    });
    const beside = () => browser.action('pointer').move({ x, y, origin: 'viewport' }).down().up().perform();
    await beside();
    await menu.waitForExist({ reverse: true, timeout: 2000 });
    assert.ok(await browser.$('[data-test="import-dialog"]').isExisting());
    await beside();
    await browser.$('[data-test="import-dialog"]').waitForExist({ reverse: true, timeout: 3000 });
    const options = { stripNumericPrefixes: false, dropComments: true, frontmatterTitle: true };
    assert.deepEqual(await invoke(browser, 'import_preview', { options }), { err: 'No import in progress', type: 'string' });
  });
});

test('export asks first, then writes the notes into the chosen folder', async () => {
  await withApp('export-markdown', freshDataDir(), async (browser) => {
    const count = (await invoke(browser, 'get_all_notes')).ok.length;
    const target = mkdtempSync(join(tmpdir(), 'kvl-export-'));
    await choose(browser, 'Export to Markdown folder…');
    await waitForText(browser, '.kvl-confirm-message', 'Export every note to a folder as Markdown files? The files are written unencrypted, even if this database is encrypted.');
    await answerDialogs(browser, target);
    await browser.$('.kvl-confirm').$('button=Choose folder…').click();
    await waitForText(browser, '.kvl-toast-context', count === 1 ? 'Exported 1 note' : `Exported ${count} notes`);
    assert.match(await text(browser, '.kvl-toast-message'), new RegExp(`^Written to ${target}`));
    assert.equal(readdirSync(target).length > 0, count > 0);
  });
});

test('import: the tree and the tags show the import at once, its first note opens, and its removal redraws the tree', async () => {
  const source = mkdtempSync(join(tmpdir(), 'kvl-import-'));
  writeFileSync(join(source, 'Tagged.md'), 'A note with a tag #imported-tag\n');
  writeFileSync(join(source, 'Other.md'), 'Another note.\n');
  await withApp('import-refresh', freshDataDir(), async (browser) => {
    const before = await noteIds(browser);
    await openImport(browser);
    await answerDialogs(browser, source);
    await browser.$('[data-test="import-choose"]').click();
    await row(browser, 'Tagged').waitForExist({ timeout: 8000 });
    await browser.$('[data-test="import-default-root"]').click();
    await waitForText(browser, '[data-test="import-confirm"]', 'Import 2 notes');
    await browser.$('[data-test="import-confirm"]').click();
    await waitForText(browser, '.kvl-toast-context', 'Imported 2 notes');

    const imported = (await invoke(browser, 'get_all_notes')).ok.filter((n) => !before.includes(n.id));
    assert.equal(imported.length, 3);  // the two notes and the report
    for (const note of imported) {
      await browser.$(`[data-test="note-tree"] [data-test="row-${note.id}"]`).waitForExist({ timeout: 5000, timeoutMsg: `${note.title} is not in the tree` });
    }
    const opened = await browser.execute(() => document.querySelector('[data-test="note-title"]')?.value ?? null);
    assert.ok(['Tagged', 'Other'].includes(opened), `the note opened is ${opened}`);
    await browser.execute(() => document.querySelector('[data-test="toolbar-tags"]').click());
    await browser.$('[data-test="tag-catalogue"]').waitForExist({ timeout: 3000 });
    const tags = await browser.execute(() => [...document.querySelectorAll('[data-test="tag-row"]')].map((r) => r.textContent));
    assert.ok(tags.some((t) => t.includes('imported-tag')), JSON.stringify(tags));
    await browser.keys('Escape');
    await browser.$('[data-test="tag-catalogue"]').waitForExist({ reverse: true, timeout: 3000 });

    await browser.$('.kvl-toast').$('button=Remove this import').click();
    for (const note of imported) {
      await browser.$(`[data-test="row-${note.id}"]`).waitForExist({ reverse: true, timeout: 5000, timeoutMsg: `${note.title} is still in the tree` });
    }
    assert.deepEqual(await noteIds(browser), before);
    assert.equal(await browser.$('[data-test="note-view-empty"]').isExisting(), true, 'the removed note is closed');
  });
});
