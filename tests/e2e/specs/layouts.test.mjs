// The two layouts in the real program: the full layout's calendar in place of the list and the editor, and the
// focused layout's turns of list and note screen with its overlays, each a step of the back navigation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke, reloadPage } from '../lib/app.mjs';
import { noteWithContent, selectRow } from '../lib/notes.mjs';
import { click, exists, layerDepth, withSettings } from '../lib/page.mjs';

// Shown: attached and taking up room (a panel kept alive behind `display: none` is not).
const shown = (browser, sel) => browser.execute((s) => !!document.querySelector(s)?.getClientRects().length, sel);
async function waitShown(browser, sel, want = true) {
  await browser.waitUntil(async () => (await shown(browser, sel)) === want, {
    timeout: 5000,
    timeoutMsg: `${sel} never ${want ? 'showed' : 'went away'}`,
  });
}
async function waitDepth(browser, depth, what) {
  await browser.waitUntil(async () => (await layerDepth(browser)) === depth, {
    timeout: 5000,
    timeoutMsg: `${what}: depth ${depth} never reached`,
  });
}

const focusedLayout = (browser) => withSettings(browser, { desktopLayoutMode: 'focused' });

test('full layout: the calendar takes the place of the editor and hides the note list until Notes', async () => {
  await withApp('layouts-full', freshDataDir(), async (browser) => {
    const id = await noteWithContent(browser, 'First', 'hello');
    await reloadPage(browser);
    await selectRow(browser, id);
    const depth = await layerDepth(browser);

    await click(browser, '[data-test="toolbar-calendar"]');
    await waitShown(browser, '.kvl-main [data-test="calendar"]');
    assert.equal(await exists(browser, '[data-test="note-view"]'), false);
    assert.equal(await shown(browser, '[data-test="notes-panel"]'), false);
    assert.equal(await shown(browser, '.kvl-docked > .kvl-resize-handle'), false);
    assert.equal(await exists(browser, '.kvl-backdrop'), false, 'no modal backdrop');
    assert.equal(await layerDepth(browser), depth, 'the full layout keeps no layer for the calendar');

    // The toolbar stays usable: "Notes" brings back the list and the editor, "Calendar" toggles.
    await click(browser, '[data-test="toolbar-notes"]');
    await waitShown(browser, '[data-test="calendar"]', false);
    await waitShown(browser, '[data-test="note-view"]');
    await waitShown(browser, '[data-test="notes-panel"]');
    await click(browser, '[data-test="toolbar-calendar"]');
    await waitShown(browser, '[data-test="calendar"]');
    await click(browser, '[data-test="toolbar-calendar"]');
    await waitShown(browser, '[data-test="calendar"]', false);

    // Search needs the list: it leaves the calendar.
    await click(browser, '[data-test="toolbar-calendar"]');
    await waitShown(browser, '[data-test="calendar"]');
    await click(browser, '[data-test="toolbar-search"]');
    await waitShown(browser, '[data-test="search-panel"]');
    assert.equal(await exists(browser, '[data-test="calendar"]'), false);
  });
});

test('focused layout: a selected note shows the note screen; Back and history back return to the list', async () => {
  await withApp('layouts-focused', freshDataDir(), async (browser) => {
    const parent = await noteWithContent(browser, 'Parent', 'top');
    const made = await invoke(browser, 'create_note', { title: 'Child', parentId: parent });
    assert.equal(made.err, undefined);
    await focusedLayout(browser);
    const depth = await layerDepth(browser);
    assert.equal(await exists(browser, '[data-test="note-screen"]'), false);

    await selectRow(browser, parent);
    await waitShown(browser, '[data-test="note-screen"]');
    assert.equal(await shown(browser, '[data-test="notes-panel"]'), false);
    await waitDepth(browser, depth + 1, 'note screen');
    const header = await browser.execute(() => ({
      back: document.querySelector('[data-test="focused-back"]')?.textContent.trim(),
      title: document.querySelector('[data-test="focused-title"]')?.textContent.trim(),
      modes: [...document.querySelectorAll('[data-test="focused-editor-mode"] button')].map((b) => b.textContent.trim()),
    }));
    assert.deepEqual(header, { back: 'Back', title: 'Parent', modes: ['Rich editor (Korvalune)', 'Raw markdown'] });

    // The mode switch of the note header.
    await click(browser, '[data-test="focused-editor-mode"] [data-test="mode-raw"]');
    await browser.$('.kvl-raw-editor').then((el) => el.waitForExist({ timeout: 5000 }));
    await click(browser, '[data-test="focused-editor-mode"] [data-test="mode-rich"]');
    await browser.$('.kvl-rich-editor').then((el) => el.waitForExist({ timeout: 5000 }));

    await click(browser, '[data-test="focused-back"]');
    await waitShown(browser, '[data-test="notes-panel"]');
    assert.equal(await exists(browser, '[data-test="note-screen"]'), false);
    await waitDepth(browser, depth, 'Back');

    // A child shows its parent as the breadcrumb; history back leaves the screen as well.
    await click(browser, `[data-test="row-${parent}"] [data-test="chevron"]`);
    await selectRow(browser, made.ok);
    await waitShown(browser, '[data-test="note-screen"]');
    assert.equal(await browser.execute(() => document.querySelector('[data-test="focused-breadcrumb"]')?.textContent.trim()), 'Parent');
    await browser.back();
    await waitShown(browser, '[data-test="note-screen"]', false);
    await waitShown(browser, '[data-test="notes-panel"]');
    await waitDepth(browser, depth, 'history back');

    // Search first goes back to the list.
    await selectRow(browser, parent);
    await waitDepth(browser, depth + 1, 'note screen again');
    await click(browser, '[data-test="toolbar-search"]');
    await waitShown(browser, '[data-test="search-panel"]');
    await waitShown(browser, '[data-test="note-screen"]', false);
    await waitDepth(browser, depth, 'search');
  });
});

test('focused layout: history and the calendar are overlays whose close steps back one layer', async () => {
  await withApp('layouts-overlays', freshDataDir(), async (browser) => {
    const id = await noteWithContent(browser, 'Only', 'text');
    await focusedLayout(browser);
    await selectRow(browser, id);
    await waitShown(browser, '[data-test="note-screen"]');
    const depth = await layerDepth(browser);

    await click(browser, '[data-test="toolbar-history"]');
    await waitShown(browser, '[data-test="history-panel"]');
    await waitDepth(browser, depth + 1, 'history');
    await click(browser, '[data-test="close-history"]');
    await waitShown(browser, '[data-test="history-panel"]', false);
    await waitDepth(browser, depth, 'history closed');
    assert.ok(await shown(browser, '[data-test="note-screen"]'), 'the note screen stays under the overlay');

    await click(browser, '[data-test="toolbar-calendar"]');
    await waitShown(browser, '.kvl-calendar.overlay');
    await waitDepth(browser, depth + 1, 'calendar');
    assert.equal(await exists(browser, '[data-test="cal-scope-week"]'), false, 'the day view only');
    await click(browser, '[data-test="cal-close"]');
    await waitShown(browser, '[data-test="calendar"]', false);
    await waitDepth(browser, depth, 'calendar closed');

    // Escape closes it too, and history back does.
    await click(browser, '[data-test="toolbar-calendar"]');
    await waitShown(browser, '[data-test="calendar"]');
    await browser.keys('Escape');
    await waitShown(browser, '[data-test="calendar"]', false);
    await waitDepth(browser, depth, 'Escape');
    await click(browser, '[data-test="toolbar-calendar"]');
    await waitShown(browser, '[data-test="calendar"]');
    await browser.back();
    await waitShown(browser, '[data-test="calendar"]', false);
    await waitDepth(browser, depth, 'history back');
    assert.ok(await shown(browser, '[data-test="note-screen"]'));
  });
});
