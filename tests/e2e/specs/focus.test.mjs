// Where the keyboard focus is after the steps a person takes with the keyboard: a refused passphrase, a
// confirmation, Escape in dialogs and bars, and the search field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke } from '../lib/app.mjs';
import { click, waitFor } from '../lib/page.mjs';
import { allNotes } from '../lib/notes.mjs';
import { createNote, openNote, richReady } from '../lib/editor.mjs';

// The focused element's data-test (or tag), and the selected range of a focused text field.
const focused = (browser) =>
  browser.execute(() => {
    const el = document.activeElement;
    const field = el instanceof HTMLInputElement ? { start: el.selectionStart, end: el.selectionEnd, length: el.value.length } : null;
    return { test: el?.getAttribute('data-test') ?? el?.tagName ?? null, field };
  });

test('a refused passphrase stays in its field, selected, so the next one replaces it and Enter unlocks', async () => {
  const dir = freshDataDir();
  await withApp('focus-passphrase-seal', dir, async (browser) => {
    assert.ok((await invoke(browser, 'reencrypt_database', { newPath: null, passphrase: 'right words', kdfTier: 'standard' })).ok);
  });
  await withApp('focus-passphrase', dir, async (browser) => {
    const field = await browser.$('[data-test="passphrase"]');
    await field.waitForExist({ timeout: 5000 });
    await field.setValue('wrong words');
    await browser.keys('Enter');
    await browser.waitUntil(async () => (await browser.$('.kvl-passphrase .kvl-dialog-error').isExisting()), { timeout: 8000 });
    assert.deepEqual(await focused(browser), { test: 'passphrase', field: { start: 0, end: 11, length: 11 } });
    await browser.keys([...'right words']);
    await browser.keys('Enter');
    await waitFor(browser, '.kvl-passphrase', false);
  });
});

test('Enter in a confirmation presses its default button', async () => {
  await withApp('focus-confirm', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Doomed', 'text');
    await openNote(browser, id);
    await browser.execute((id) => document.querySelector(`[data-test="row-${id}"] [data-test="delete"]`).click(), id);
    await waitFor(browser, '.kvl-confirm');
    await browser.keys('Enter');
    await browser.waitUntil(async () => !(await allNotes(browser)).some((n) => n.id === id), { timeout: 5000 });
    await waitFor(browser, '.kvl-confirm', false);
  });
});

test('Escape closes "Deleted notes" and the find bar after Replace All; opening search focuses its field', async () => {
  await withApp('focus-escape', freshDataDir(), async (browser) => {
    await click(browser, '[data-test="toolbar-settings"]');
    await click(browser, '[data-test="open-deleted-notes"]');
    await waitFor(browser, '[data-test="deleted-notes"]');
    await browser.keys('Escape');
    await waitFor(browser, '[data-test="deleted-notes"]', false);

    const id = await createNote(browser, 'Find', 'cat and cat');
    await openNote(browser, id);
    await richReady(browser);
    await (await browser.$('.kvl-rich-editor .ProseMirror')).click();
    await browser.keys(['Control', 'h']);
    await (await browser.$('[data-test="find-query"]')).setValue('cat');
    await (await browser.$('[data-test="find-replacement"]')).setValue('dog');
    await click(browser, '[data-test="find-replace-all"]');
    await browser.keys('Escape');
    await waitFor(browser, '[data-test="find-bar"]', false);

    await click(browser, '[data-test="open-search"]');
    await waitFor(browser, '[data-test="search-term"]');
    await browser.waitUntil(async () => (await focused(browser)).test === 'search-term', { timeout: 3000, timeoutMsg: 'the search field has no focus' });
  });
});
