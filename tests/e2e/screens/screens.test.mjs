// Screenshots of every screen, side panel, dialog and popup of the page, in both layouts and in a dark and a light
// preset, for a person to look at one by one. Not a test (CI does not run it): run it with
//   KVL_APP=$PWD/build-test/korvalune KVL_E2E_BENCH=1 KVL_E2E_SPECS=screens/ bash tests/e2e/run.sh
// (the benchmarks' mode, for its longer time limit)
// and look at tests/e2e/screenshots/look/*.png. KVL_SCREENS=name,... takes only the scenes whose names contain one
// of those words. A scene that fails is named at the end, after the others are taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withApp, freshDataDir, reloadPage, invoke } from '../lib/app.mjs';
import { click, exists, waitFor, withSettings } from '../lib/page.mjs';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'screenshots', 'look');
const only = (process.env.KVL_SCREENS ?? '').split(',').filter(Boolean);

const kNote = [
  '# A note with a bit of everything',
  '',
  'Plain text with **bold**, *italic*, ~~struck~~ and `inline code`, and a [link](https://example.invalid).',
  '',
  '## Tasks #tag[Ops]',
  '',
  '- [ ] Call the plumber !when[2026-12-28] !deadline[2027-01-03]',
  '- [x] Buy paint +num[12] !status[failed]',
  '- Hours +tnum[01:15] and +tnum[02:00]',
  '',
  '### Heading three',
  '',
  '> A quoted line.',
  '',
  '```js',
  'const answer = 42;',
  '```',
  '',
  '| Name | Count |',
  '| --- | --- |',
  '| Apples | 3 |',
].join('\n');

async function note(browser, title, content, parentId = null) {
  const made = await invoke(browser, 'create_note', { title, parentId });
  if (made.err !== undefined) throw new Error(`create_note: ${made.err}`);
  await invoke(browser, 'update_note', { id: made.ok, title, content });
  return made.ok;
}

// The whole virtual screen, as a person would see it.
async function shot(browser, name) {
  await browser.pause(400);
  execFileSync('import', ['-window', 'root', join(out, `${name}.png`)]);
}

const press = (browser, sel) => browser.execute((s) => document.querySelector(s)?.click(), sel);
const escape = async (browser, times = 1) => {
  for (let i = 0; i < times; i++) {
    await browser.keys('Escape');
    await browser.pause(150);
  }
};

// Closes whatever dialogs are still open, the way a person would: Escape, a click beside the dialog, its ✕.
async function closeDialogs(browser) {
  for (let i = 0; i < 4 && (await exists(browser, '.kvl-backdrop, .kvl-popup, .kvl-sheet-scrim, .kvl-side-panel-host.overlay, .kvl-calendar.overlay')); i++) {
    await escape(browser);
    await browser.execute(() => {
      const backdrop = [...document.querySelectorAll('.kvl-backdrop')].pop();
      backdrop?.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      backdrop?.querySelector('.kvl-dialog-close, [data-test="pair-cancel"]')?.click();
      document.querySelector('[data-test="toolbar-more-scrim"]')?.click();
      document.querySelector('.kvl-side-panel-host.overlay .kvl-side-header button')?.click();
      document.querySelector('.kvl-calendar.overlay [data-test="cal-close"]')?.click();
    });
    await browser.pause(150);
  }
}

// A button of the top toolbar; the focused layout keeps some of them in its "More" sheet.
async function toolbar(browser, name) {
  if (!(await exists(browser, `.kvl-toolbar > [data-test="${name}"]`))) await click(browser, '[data-test="toolbar-more"]');
  await click(browser, `[data-test="${name}"]`);
}

async function openNote(browser, id) {
  await waitFor(browser, `[data-test="row-${id}"]`);
  await click(browser, `[data-test="row-${id}"] .kvl-tree-title`);
  await waitFor(browser, '[data-test="note-editor"]');
  await browser.pause(300);
}

async function applyPreset(browser, which) {
  await toolbar(browser, 'toolbar-settings');
  await click(browser, '[data-test="open-appearance"]');
  await click(browser, `[data-test="preset-${which}"]`);
  await click(browser, '.kvl-dialog-buttons .kvl-primary');
  await waitFor(browser, '.kvl-dialog-buttons', false);
  await press(browser, '[data-test="appearance-panel"] .kvl-side-header button');
}

async function settingsDialog(browser, p) {
  await toolbar(browser, 'toolbar-settings');
  await waitFor(browser, '[data-test="settings"]');
  await shot(browser, `${p}settings-top`);
  await browser.execute(() => { const s = document.querySelector('[data-test="settings"]'); s.scrollTop = s.scrollHeight / 2 - 200; });
  await shot(browser, `${p}settings-middle`);
  await browser.execute(() => { const s = document.querySelector('[data-test="settings"]'); s.scrollTop = s.scrollHeight; });
  await shot(browser, `${p}settings-bottom`);
  await closeDialogs(browser);
}

// Each scene: a name and what brings the page there and takes its pictures. `p` prefixes the file names.
function scenes(ids, dataDir) {
  const noteScreen = async (browser, p) => {
    await openNote(browser, ids.full);
    await shot(browser, `${p}note-rich`);
    await press(browser, '[data-test="mode-raw"]');
    await waitFor(browser, '.kvl-raw-editor');
    await shot(browser, `${p}note-raw`);
    await press(browser, '[data-test="mode-rich"]');
    await waitFor(browser, '.kvl-rich-host');
  };
  return [
    ['note-screen', noteScreen],
    ['note-popovers', async (browser, p) => {
      await openNote(browser, ids.full);
      for (const [button, name] of [['note-color-button', 'color'], ['note-tags-button', 'tags'], ['note-info-button', 'info']]) {
        await click(browser, `[data-test="${button}"]`);
        await shot(browser, `${p}popover-${name}`);
        await escape(browser);
      }
      await browser.execute(() => {
        const area = document.querySelector('[data-test="editor-area"] .ProseMirror p');
        const box = area.getBoundingClientRect();
        area.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 6 }));
      });
      await waitFor(browser, '[data-test="note-context-menu"]');
      await shot(browser, `${p}context-menu`);
      await escape(browser);
      await press(browser, '[data-test="insert-group-#"], .kvl-insert-groups button');
      await shot(browser, `${p}insert-menu`);
      await escape(browser);
      await press(browser, '[data-test="find-open"]');
      await shot(browser, `${p}find-bar`);
      await escape(browser);
    }],
    ['tree', async (browser, p) => {
      await press(browser, '[data-test="expand-all"]');
      await browser.execute(() => {
        const row = document.querySelector('.kvl-tree-row .kvl-tree-title');
        const box = row.getBoundingClientRect();
        row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 5 }));
      });
      await shot(browser, `${p}tree-leaf-color`);
      await escape(browser);
      await press(browser, '[data-test="open-search"]');
      await shot(browser, `${p}search-panel`);
      await browser.execute(() => {
        const input = document.querySelector('[data-test="search-term"]');
        if (!input) return;
        input.value = 'plumber';
        input.dispatchEvent(new Event('input'));
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      });
      await shot(browser, `${p}search-results`);
      await press(browser, '[data-test="clear-search"]');
      await escape(browser);
    }],
    ['side-panels', async (browser, p) => {
      await openNote(browser, ids.full);
      await press(browser, '[data-test="checkpoint"]');
      await press(browser, '[data-test="toolbar-history"]');
      await waitFor(browser, '[data-test="history-panel"]');
      await shot(browser, `${p}panel-history`);
      await press(browser, '[data-test="history-cleanup"]');
      await shot(browser, `${p}dialog-history-cleanup`);
      await closeDialogs(browser);
      await press(browser, '[data-test="close-history"]');
      await toolbar(browser, 'toolbar-settings');
      await click(browser, '[data-test="open-appearance"]');
      await waitFor(browser, '[data-test="appearance-panel"]');
      await shot(browser, `${p}panel-appearance`);
      await browser.execute(() => document.querySelectorAll('.kvl-var-group').forEach((d, i) => (d.open = i < 3)));
      await browser.execute(() => { const s = document.querySelector('.kvl-side-panel-host'); s.scrollTop = 700; });
      await shot(browser, `${p}panel-appearance-variables`);
      await press(browser, '[data-test="appearance-panel"] .kvl-side-header button');
      await toolbar(browser, 'toolbar-help');
      await waitFor(browser, '[data-test="help-panel"]');
      await browser.execute(() => document.querySelector('[data-test="help-category"]')?.click());
      await browser.execute(() => document.querySelector('[data-test="help-topic"]')?.click());
      await shot(browser, `${p}panel-help`);
      await press(browser, '[data-test="help-panel"] .kvl-side-header button');
    }],
    ['calendar', async (browser, p) => {
      await press(browser, '[data-test="toolbar-calendar"]');
      await waitFor(browser, '[data-test="calendar"]');
      for (const scope of ['Day', 'Week', 'Month']) {
        await browser.execute((scope) => [...document.querySelectorAll('.kvl-cal-header button')].find((b) => b.textContent.trim() === scope)?.click(), scope);
        await shot(browser, `${p}calendar-${scope.toLowerCase()}`);
      }
      await press(browser, '[data-test="cal-range"]');
      await shot(browser, `${p}calendar-picker`);
      await press(browser, '[data-test="cal-range"]');
      await press(browser, '[data-test="cal-tags"]');
      await shot(browser, `${p}calendar-tags`);
      await escape(browser);
      await press(browser, '[data-test="toolbar-notes"]');
    }],
    ['dialogs', async (browser, p) => {
      await settingsDialog(browser, p);
      for (const [button, name, opened] of [
        ['toolbar-tags', 'tags', 'tag-catalogue'],
        ['toolbar-templates', 'templates', 'template-manager'],
      ]) {
        await toolbar(browser, button);
        await waitFor(browser, `[data-test="${opened}"]`);
        await shot(browser, `${p}dialog-${name}`);
        await closeDialogs(browser);
      }
      for (const [door, name] of [['open-deleted-notes', 'deleted-notes'], ['open-maintenance', 'maintenance'], ['open-sync', 'sync']]) {
        await toolbar(browser, 'toolbar-settings');
        await click(browser, `[data-test="${door}"]`);
        await shot(browser, `${p}dialog-${name}`);
        if (name === 'sync' && (await exists(browser, '[data-test="sync-pair"]'))) {
          await press(browser, '[data-test="sync-pair"]');
          await shot(browser, `${p}dialog-pairing`);
        }
        await closeDialogs(browser);
      }
      await click(browser, '[data-test="database-button"]');
      await waitFor(browser, '[data-test="database-menu"]');
      await shot(browser, `${p}menu-database`);
      // Encrypting asks first where the encrypted copy goes, in the system's save dialog.
      await invoke(browser, 'e2e_answer_dialogs', { answers: [join(dataDir, 'encrypted.vault')] });
      await browser.execute(() => [...document.querySelectorAll('[data-test="database-menu"] button')].find((b) => /Encrypt/.test(b.textContent))?.click());
      await waitFor(browser, '[data-test="passphrase-dialog"]');
      await shot(browser, `${p}dialog-passphrase`);
      await closeDialogs(browser);
      await click(browser, '[data-test="database-button"]');
      await browser.execute(() => [...document.querySelectorAll('[data-test="database-menu"] button')].find((b) => /New Vault/i.test(b.textContent))?.click());
      await shot(browser, `${p}dialog-new-vault`);
      await closeDialogs(browser);
      await click(browser, '[data-test="database-button"]');
      await browser.execute(() => [...document.querySelectorAll('[data-test="database-menu"] button')].find((b) => /Import/.test(b.textContent))?.click());
      await shot(browser, `${p}dialog-import`);
      await closeDialogs(browser);
      await press(browser, `[data-test="row-${ids.full}"] [data-test="delete"]`);
      await shot(browser, `${p}dialog-confirm`);
      await closeDialogs(browser);
    }],
  ];
}

test('screenshots of the page', async () => {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const failed = [];
  // A start whose last vault is gone: the forced new-vault dialog.
  const goneDir = freshDataDir();
  writeFileSync(join(goneDir, 'config.json'), JSON.stringify({ db_path: join(goneDir, 'gone.vault'), daily_backups: false }));
  await withApp('screens-gone', goneDir, async (browser) => {
    await waitFor(browser, '[data-test="new-vault-dialog"]');
    await shot(browser, '00-first-start-vault-gone');
  }).catch((e) => failed.push(`the vault-gone start: ${e.message}`));
  const dataDir = freshDataDir();
  await withApp('screens', dataDir, async (browser) => {
    await browser.setWindowSize(1280, 800).catch(() => {});
    await shot(browser, '00-first-start');
    const full = await note(browser, 'A note with a bit of everything', kNote);
    await note(browser, 'A child note whose title is long enough to be cut off at the edge of the list', 'Child text.', full);
    await note(browser, 'Groceries', '- [ ] Milk\n- [ ] Bread !when[2026-12-28T10:00-11:00]');
    await reloadPage(browser);
    const ids = { full };
    const run = async (prefix) => {
      for (const [name, scene] of scenes(ids, dataDir)) {
        if (only.length > 0 && !only.some((w) => name.includes(w))) continue;
        try {
          // Each scene starts from the note list, with nothing open over it.
          await closeDialogs(browser);
          await press(browser, '[data-test="focused-back"]');
          await scene(browser, prefix);
        } catch (e) {
          failed.push(`${prefix}${name}: ${e.message}`);
          await shot(browser, `${prefix}${name}-failed`).catch(() => {});
          await closeDialogs(browser);
        }
      }
    };
    await run('dark-docked-');
    await withSettings(browser, { desktopLayoutMode: 'focused' });
    await shot(browser, 'dark-focused-list');
    await press(browser, '[data-test="toolbar-more"]');
    await shot(browser, 'dark-focused-more-sheet');
    await press(browser, '[data-test="toolbar-more-scrim"]');
    await run('dark-focused-');
    await withSettings(browser, { desktopLayoutMode: 'docked' });
    await applyPreset(browser, 'light');
    await run('light-docked-');
    await withSettings(browser, { desktopLayoutMode: 'focused' });
    await shot(browser, 'light-focused-list');
    await run('light-focused-');
  }).catch((e) => failed.push(`the session: ${e.message}`));
  assert.deepEqual(failed, [], 'scenes that failed');
});
