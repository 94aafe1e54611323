// Spell checking's page controls in the real program: the toolbar switch and the Spellcheck settings section, with
// a real Hunspell dictionary added through the backend's file picker (answered from the tests' dialog queue).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, freshDataDir, invoke } from '../lib/app.mjs';

const kEnglishDic = '/usr/share/hunspell/en_US.dic';
const kNoDictionaryTitle = 'Spellcheck: no dictionary yet. Add one in Settings → Spellcheck';

const spellingFile = (dir) => join(dir, 'spelling', 'spelling.json');
const stored = (dir) => JSON.parse(readFileSync(spellingFile(dir), 'utf8'));
const attr = (browser, selector, name) =>
  browser.execute((s, n) => document.querySelector(s)?.getAttribute(n) ?? null, selector, name);
const texts = (browser, selector) =>
  browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

async function answerDialogs(browser, ...answers) {
  assert.deepEqual(await invoke(browser, 'e2e_answer_dialogs', { answers }), { ok: null });
}
async function openSettings(browser) {
  await browser.$('[data-test="toolbar-settings"]').click();
  await browser.$('[data-test="spellcheck-settings"]').waitForExist({ timeout: 3000 });
}
async function waitFor(browser, check, message) {
  await browser.waitUntil(check, { timeout: 8000, timeoutMsg: message });
}
// Records the commands the page sends from now on (the page keeps them under automation).
async function recordCalls(browser) {
  await browser.execute(() => {
    window.__kvlRecordedCommands = [];
  });
}
const calls = (browser) => browser.execute(() => window.__kvlRecordedCommands.map((c) => c.name));

test('without a dictionary the toolbar switch is dimmed and points to Settings', async () => {
  await withApp('spelling-no-dictionary', freshDataDir(), async (browser) => {
    const button = '[data-test="spellcheck-button"]';
    await waitFor(browser, async () => (await attr(browser, button, 'title')) === kNoDictionaryTitle, 'the title');
    assert.equal(await attr(browser, button, 'data-no-dictionary'), '');
    assert.equal(await attr(browser, button, 'aria-pressed'), 'false');
    await recordCalls(browser);
    await browser.$(button).click();
    await browser.$(button).click();
    await browser.pause(500);
    assert.deepEqual((await calls(browser)).filter((c) => c === 'spell_check'), []);
    await openSettings(browser);
    assert.deepEqual(await texts(browser, '[data-test="spell-no-dictionaries"]'), [
      'No dictionaries yet: nothing is checked until you add one.',
    ]);
  });
});

test('Settings add the en_US dictionary through the picker, switch it and remove it', async () => {
  const dir = freshDataDir();
  await withApp('spelling-settings', dir, async (browser) => {
    await openSettings(browser);
    // A closed picker says nothing.
    await answerDialogs(browser, 'cancelled');
    await browser.$('[data-test="spell-add-dictionary"]').click();
    await browser.pause(500);
    assert.equal(await browser.$('[data-test="spell-settings-error"]').isExisting(), false);

    await answerDialogs(browser, kEnglishDic);
    await browser.$('[data-test="spell-add-dictionary"]').click();
    await waitFor(browser, async () => (await texts(browser, '.kvl-spell-name')).join() === 'en_US', 'no en_US row');
    const requests = (await invoke(browser, 'e2e_dialog_requests')).ok;
    assert.deepEqual(
      requests.map((r) => r.kind),
      ['open', 'open'],
    );
    const button = '[data-test="spellcheck-button"]';
    assert.equal(await attr(browser, button, 'title'), 'Spellcheck on: click to hide every underline (for presenting)');
    assert.equal(await attr(browser, button, 'aria-pressed'), 'true');
    assert.deepEqual((await invoke(browser, 'spell_check', { texts: ['teh cat'], markdown: true })).ok, [[[0, 3]]]);

    await browser.$('[data-test="spell-dictionary-active"]').click();
    await waitFor(browser, async () => (await attr(browser, button, 'title')) === kNoDictionaryTitle, 'still active');
    assert.deepEqual(stored(dir).inactive, ['en_US']);

    await browser.$('[data-test="spell-dictionary-remove"]').click();
    await waitFor(browser, async () => (await texts(browser, '.kvl-spell-name')).length === 0, 'the row stayed');
    assert.deepEqual(stored(dir).inactive, []);
  });
});

test('a personal word reaches spelling.json and leaves it with its ×', async () => {
  const dir = freshDataDir();
  await withApp('spelling-personal', dir, async (browser) => {
    await answerDialogs(browser, kEnglishDic);
    assert.ok((await invoke(browser, 'spell_add_dictionary')).ok);
    assert.ok((await invoke(browser, 'spell_add_word', { word: 'Zürich' })).ok);
    assert.deepEqual(stored(dir).personal, ['Zürich']);
    await openSettings(browser);
    assert.deepEqual(await texts(browser, '[data-test="spell-personal-word"] span'), ['Zürich']);
    assert.ok((await texts(browser, '.kvl-spellcheck-settings h4')).includes('Personal dictionary (1)'));
    await browser.$('[data-test="spell-personal-word"] button').click();
    await waitFor(browser, async () => (await texts(browser, '[data-test="spell-personal-word"]')).length === 0, 'shown');
    assert.deepEqual(stored(dir).personal, []);
  });
});
