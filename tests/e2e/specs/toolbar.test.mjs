// The two toolbars in the real program: where the top toolbar's buttons lead, the focused layout's "More" sheet on
// the back navigation, and the editor toolbar's style buttons, folding when narrow and the ribbon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke, reloadPage } from '../lib/app.mjs';
import { noteWithContent, selectRow } from '../lib/notes.mjs';
import { click, exists, layerDepth, waitFor, withSettings } from '../lib/page.mjs';

// Opens the sheet, presses one of its buttons, sees what it opened instead of the sheet and steps back out of that.
async function throughSheet(browser, button, opened) {
  await click(browser, '[data-test="toolbar-more"]');
  await click(browser, `[data-test="toolbar-more-sheet"] [data-test="${button}"]`);
  await waitFor(browser, opened);
  await waitFor(browser, '[data-test="toolbar-more-sheet"]', false);
  await browser.back();
  await waitFor(browser, opened, false);
}

async function openNote(browser, id) {
  await reloadPage(browser);
  await waitFor(browser, `[data-test="row-${id}"]`);
  await selectRow(browser, id);
  await waitFor(browser, '[data-test="note-editor"]');
}

test('toolbar: the buttons in order, and where each leads in the full layout', async () => {
  await withApp('toolbar-full', freshDataDir(), async (browser) => {
    const id = await noteWithContent(browser, 'First', 'hello');
    await openNote(browser, id);

    const order = await browser.execute(() =>
      [...document.querySelectorAll('.kvl-toolbar [data-test]')].map((el) => el.getAttribute('data-test')).filter((n) => n.startsWith('toolbar-') || n.startsWith('mode-')),
    );
    const wanted = ['toolbar-search', 'toolbar-recent', 'toolbar-action-points', 'toolbar-history', 'toolbar-view', 'toolbar-notes', 'toolbar-calendar',
      'toolbar-editor-mode', 'mode-rich', 'mode-raw', 'toolbar-tags', 'toolbar-templates', 'toolbar-help', 'toolbar-settings'];
    assert.deepEqual(order.filter((n) => wanted.includes(n)), wanted);
    assert.equal(await exists(browser, '[data-test="toolbar-more"]'), false);
    // However many buttons, the toolbar never makes the page wider than the window.
    assert.deepEqual(await browser.execute(() => [document.documentElement.scrollWidth, innerWidth]).then(([page, win]) => page <= win), true);
    const titles = await browser.execute(() => ['recent', 'tags'].map((n) => document.querySelector(`[data-test="toolbar-${n}"]`).title));
    assert.ok(titles.every((title) => title.length > 0), `tooltips: ${titles}`);

    await click(browser, '[data-test="toolbar-search"]');
    await waitFor(browser, '[data-test="search-panel"]');
    await click(browser, '[data-test="toolbar-recent"]');
    await click(browser, '[data-test="toolbar-action-points"]');
    const chips = await browser.execute(() => [...document.querySelectorAll('[data-test="trail-chip"]')].map((el) => el.textContent.trim()));
    assert.equal(chips.length, 2, `trail: ${chips}`);
    assert.match(chips[0], /R7/);
    await click(browser, '[data-test="clear-search"]');

    await click(browser, '[data-test="toolbar-calendar"]');
    await waitFor(browser, '[data-test="calendar"]');
    await click(browser, '[data-test="toolbar-notes"]');
    await waitFor(browser, '[data-test="calendar"]', false);

    await click(browser, '[data-test="mode-raw"]');
    await waitFor(browser, '.kvl-raw-editor');
    await click(browser, '[data-test="mode-rich"]');
    await waitFor(browser, '.kvl-rich-editor');

    await click(browser, '[data-test="toolbar-tags"]');
    await waitFor(browser, '[data-test="tag-catalogue"]');
    await browser.keys('Escape');
    await waitFor(browser, '[data-test="tag-catalogue"]', false);
    await click(browser, '[data-test="toolbar-history"]');
    await waitFor(browser, '[data-test="history-panel"]');
  });
});

test('toolbar: the focused layout keeps tags, templates, help and settings in the More sheet, a back layer', async () => {
  await withApp('toolbar-focused', freshDataDir(), async (browser) => {
    await withSettings(browser, { desktopLayoutMode: 'focused' });
    for (const gone of ['toolbar-view', 'toolbar-editor-mode', 'toolbar-tags', 'toolbar-settings']) {
      assert.equal(await exists(browser, `.kvl-toolbar [data-test="${gone}"]`), false, gone);
    }
    assert.ok(await exists(browser, '.kvl-toolbar [data-test="toolbar-calendar"]'));
    const depth = await layerDepth(browser);

    // Edit Tags steps back out of the sheet, then the catalogue opens as the one new layer.
    await click(browser, '[data-test="toolbar-more"]');
    await waitFor(browser, '[data-test="toolbar-more-sheet"]');
    assert.equal(await layerDepth(browser), depth + 1);
    const labels = await browser.execute(() => [...document.querySelectorAll('[data-test="toolbar-more-sheet"] button')].map((b) => b.textContent.trim()));
    assert.deepEqual(labels, ['🏷️ Edit Tags', '📋 Edit Templates', '❓ Help', '⚙️ Settings']);
    await click(browser, '[data-test="toolbar-more-sheet"] [data-test="toolbar-tags"]');
    await waitFor(browser, '[data-test="toolbar-more-sheet"]', false);
    await waitFor(browser, '[data-test="tag-catalogue"]');
    await browser.waitUntil(async () => (await layerDepth(browser)) === depth + 1, { timeout: 5000, timeoutMsg: 'the catalogue is no layer' });
    await browser.back();
    await waitFor(browser, '[data-test="tag-catalogue"]', false);
    assert.equal(await layerDepth(browser), depth);

    // Settings the same way; Help closes the sheet directly and opens the help overlay.
    await throughSheet(browser, 'toolbar-settings', '[data-test="settings"]');
    await throughSheet(browser, 'toolbar-help', '[data-test="help-panel"]');
    await browser.waitUntil(async () => (await layerDepth(browser)) === depth, { timeout: 5000, timeoutMsg: 'layers left behind' });

    // A tap on the scrim closes the sheet and its layer.
    await click(browser, '[data-test="toolbar-more"]');
    await waitFor(browser, '[data-test="toolbar-more-sheet"]');
    const scrim = await browser.$('[data-test="toolbar-more-scrim"]');
    await scrim.click({ x: 0, y: -Math.floor((await scrim.getSize('height')) / 2) + 10 });
    await waitFor(browser, '[data-test="toolbar-more-sheet"]', false);
    await browser.waitUntil(async () => (await layerDepth(browser)) === depth, { timeout: 5000, timeoutMsg: 'the scrim left its layer' });
  });
});

test('editor toolbar: style buttons, folding into drop-downs when narrow, and the ribbon', async () => {
  await withApp('toolbar-editor', freshDataDir(), async (browser) => {
    // Wide enough for the whole editor toolbar beside the note list.
    await browser.setWindowSize(1280, 800);
    const id = await noteWithContent(browser, 'Styled', 'hello world');
    await openNote(browser, id);
    await waitFor(browser, '.kvl-rich-editor[data-ready] .ProseMirror');

    // Bold on a selected word.
    await (await browser.$('.ProseMirror')).click();
    await browser.execute(() => {
      const text = document.querySelector('.ProseMirror p').firstChild;
      const range = document.createRange();
      range.setStart(text, 0);
      range.setEnd(text, 5);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    });
    await browser.pause(100);
    await click(browser, '[data-test="style-bold"]');
    const content = async () => (await invoke(browser, 'get_note', { id })).ok?.content;
    await browser.waitUntil(async () => (await content())?.trimEnd() === '**hello** world', { timeout: 5000 }).catch(async () => {
      assert.fail(`bold never reached the note: ${JSON.stringify(await content())}`);
    });

    const stage = () => browser.execute(() => Number(document.querySelector('[data-test="editor-toolbar"]').dataset.collapse));
    const narrow = (px) => browser.execute((px) => (document.querySelector('[data-test="note-editor"]').style.maxWidth = px), px);
    assert.equal(await stage(), 0);
    assert.ok(await exists(browser, '[data-test="editor-group-style"] [data-test="style-italic"]'));

    // Narrower and narrower: labels go first, then the style group, then the general group.
    const seen = [];
    for (let px = 900; px >= 120; px -= 30) {
      await narrow(`${px}px`);
      await browser.pause(100);
      seen.push(await stage());
    }
    assert.deepEqual([...seen].sort(), seen, `stages ${seen}`);
    assert.deepEqual([...new Set(seen)], [0, 1, 2, 3], `stages ${seen}`);
    assert.ok(await exists(browser, '[data-test="editor-dropdown-style"]'));
    await click(browser, '[data-test="editor-dropdown-general"]');
    await click(browser, '[data-test="editor-group-general"] [data-test="text-larger"]');
    await waitFor(browser, '[data-test="editor-group-general"]', false);
    await click(browser, '[data-test="editor-dropdown-general"]');
    assert.equal(await (await browser.$('[data-test="text-size"]')).getText(), '110%');
    await browser.keys('Escape');
    await narrow('');
    await browser.waitUntil(async () => (await stage()) === 0, { timeout: 5000, timeoutMsg: 'the toolbar stayed folded' });

    // The ribbon: only the general group stays; ◇ opens formatting and the insert groups.
    await withSettings(browser, { menuStyle: 'ribbon' });
    await selectRow(browser, id);
    await waitFor(browser, '[data-test="note-editor"]');
    assert.equal(await exists(browser, '[data-test="editor-toolbar"] [data-test="style-bold"]'), false);
    assert.equal(await exists(browser, '[data-test="editor-toolbar"] [data-test="insert-group-name"]'), false);
    const ribbon = await browser.$('[data-test="ribbon-button"]');
    assert.equal(await ribbon.getAttribute('title'), 'Format and insert');
    await ribbon.click();
    await waitFor(browser, '[data-test="ribbon-menu"] [data-test="style-bold"]');
    assert.ok(await exists(browser, '[data-test="ribbon-menu"] [data-test="insert-group-name"]'));
  });
});
