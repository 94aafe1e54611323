// Spell checking inside the note editors in the real program: underlines from the en_US dictionary in both editors,
// Ignore, "Fix all" in the spelling bar, "Add to dictionary" from the context menu and the bar, and what goes to
// `spell_check` (identical paragraphs once; nothing without a dictionary).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, freshDataDir, reloadPage } from '../lib/app.mjs';
import { selectRow } from '../lib/notes.mjs';
import { must } from '../lib/editor.mjs';

const kEnglishDic = '/usr/share/hunspell/en_US.dic';
const kRich = '.kvl-rich-editor[data-ready] .ProseMirror';
const kRaw = '.kvl-raw-editor .cm-content';

async function addEnglish(browser) {
  await must(browser, 'e2e_answer_dialogs', { answers: [kEnglishDic] });
  assert.ok(await must(browser, 'spell_add_dictionary'));
}

async function createNote(browser, title, content) {
  const id = await must(browser, 'create_note', { title, parentId: null });
  await must(browser, 'update_note', { id, title, content });
  return id;
}

// Records every command the page sends from now on, with its arguments (the page keeps them under automation).
async function recordCalls(browser) {
  await browser.execute(() => {
    window.__kvlRecordedCommands = [];
  });
}
const spellChecks = async (browser) =>
  (await browser.execute(() => window.__kvlRecordedCommands)).filter((c) => c.name === 'spell_check').map((c) => c.args);

// Loads the page again (it reads the spelling status and the notes), then opens the note from the tree.
async function openNote(browser, id, { record = false } = {}) {
  await reloadPage(browser);
  if (record) await recordCalls(browser);
  await browser.waitUntil(() => browser.execute((id) => !!document.querySelector(`[data-test="row-${id}"]`), id), {
    timeout: 5000,
    timeoutMsg: 'the note never reached the tree',
  });
  await selectRow(browser, id);
  await browser.$(kRich).waitForExist({ timeout: 8000 });
}

async function rawMode(browser) {
  await browser.$('[data-test="mode-raw"]').click();
  await browser.$(kRaw).waitForExist({ timeout: 5000 });
}

const underlined = (browser, root) =>
  browser.execute((root) => [...document.querySelectorAll(`${root} .kvl-misspelled`)].map((e) => e.textContent), root);

async function waitUnderlined(browser, root, words) {
  await browser.waitUntil(async () => JSON.stringify(await underlined(browser, root)) === JSON.stringify(words), {
    timeout: 8000,
    timeoutMsg: `underlined in ${root}: ${JSON.stringify(await underlined(browser, root))}, not ${JSON.stringify(words)}`,
  });
}

// Right-clicks the first underline holding `word`, as a pointer over it does.
async function menuOnWord(browser, root, word) {
  await browser.execute(
    (root, word) => {
      const el = [...document.querySelectorAll(`${root} .kvl-misspelled`)].find((e) => e.textContent === word);
      const box = el.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
      el.dispatchEvent(new MouseEvent('contextmenu', at));
    },
    root,
    word,
  );
  await browser.$('[data-test="spell-menu-word"]').waitForExist({ timeout: 3000 });
}

// Menu and bar rows move as their suggestions arrive, so a row is clicked in the page rather than at a point.
async function clickRow(browser, selector) {
  await browser.$(selector).waitForExist({ timeout: 3000 });
  await browser.execute((s) => document.querySelector(s).click(), selector);
}

const stored = async (browser, id) => (await must(browser, 'get_note', { id })).content;
const personal = (dir) => JSON.parse(readFileSync(join(dir, 'spelling', 'spelling.json'), 'utf8')).personal;

test('"teh" is underlined in both editors; Ignore hides "teh" but leaves "Teh"', async () => {
  await withApp('spelling-editors', freshDataDir(), async (browser) => {
    await addEnglish(browser);
    const id = await createNote(browser, 'Typos', 'A teh cat.\n\nTeh dog.');
    await openNote(browser, id);
    await waitUnderlined(browser, kRich, ['teh', 'Teh']);
    assert.equal(await browser.$('[data-test="spell-pill"]').getText(), '✕ 2');
    await rawMode(browser);
    await waitUnderlined(browser, kRaw, ['teh', 'Teh']);

    await menuOnWord(browser, kRaw, 'teh');
    await clickRow(browser, '[data-test="spell-menu-ignore"]');
    await waitUnderlined(browser, kRaw, ['Teh']);
    await browser.$('[data-test="mode-rich"]').click();
    await browser.$(kRich).waitForExist({ timeout: 8000 });
    await waitUnderlined(browser, kRich, ['Teh']);
    // Ignoring changes no text.
    assert.equal(await stored(browser, id), 'A teh cat.\n\nTeh dog.');
  });
});

test('"Fix all (3)" in the spelling bar replaces every occurrence from the end', async () => {
  await withApp('spelling-fix-all', freshDataDir(), async (browser) => {
    await addEnglish(browser);
    const id = await createNote(browser, 'Fix', 'A teh, teh and teh.');
    await openNote(browser, id);
    await rawMode(browser);
    await waitUnderlined(browser, kRaw, ['teh', 'teh', 'teh']);
    await browser.$('[data-test="spell-pill"]').click();
    const fixAll = await browser.$('[data-test="spell-fix-all"]');
    await fixAll.waitForExist({ timeout: 3000 });
    assert.equal(await fixAll.getText(), 'Fix all (3)');
    // A longer replacement: fixing from the front would move the later ranges.
    await browser.$('[data-test="spell-replacement"]').setValue('thee');
    await fixAll.click();
    await browser.waitUntil(async () => (await stored(browser, id)) === 'A thee, thee and thee.', {
      timeout: 5000,
      timeoutMsg: 'the fixed text was not stored',
    });
    await waitUnderlined(browser, kRaw, []);
  });
});

test('"Add to dictionary" from the context menu and from the bar reaches spelling.json', async () => {
  const dir = freshDataDir();
  await withApp('spelling-add-word', dir, async (browser) => {
    await addEnglish(browser);
    const id = await createNote(browser, 'Words', 'A blorptastic day.\n\nSome zorbify here.');
    await openNote(browser, id);
    await waitUnderlined(browser, kRich, ['blorptastic', 'zorbify']);
    await menuOnWord(browser, kRich, 'blorptastic');
    await clickRow(browser, '[data-test="spell-menu-add"]');
    await waitUnderlined(browser, kRich, ['zorbify']);
    assert.deepEqual(personal(dir), ['blorptastic']);

    await browser.$('[data-test="spell-pill"]').click();
    await clickRow(browser, '[data-test="spell-add"]');
    await waitUnderlined(browser, kRich, []);
    assert.deepEqual([...personal(dir)].sort(), ['blorptastic', 'zorbify']);
  });
});

test('identical paragraphs of the rich editor are sent once', async () => {
  await withApp('spelling-identical', freshDataDir(), async (browser) => {
    await addEnglish(browser);
    const id = await createNote(browser, 'Same', 'Twice teh same.\n\nTwice teh same.\n\nOnce more.');
    await openNote(browser, id, { record: true });
    await waitUnderlined(browser, kRich, ['teh', 'teh']);
    const sent = (await spellChecks(browser)).flatMap((args) => args.texts);
    assert.equal(sent.filter((text) => text === 'Twice teh same.').length, 1, JSON.stringify(sent));
    assert.ok(sent.includes('Once more.'), JSON.stringify(sent));
    assert.ok((await spellChecks(browser)).every((args) => args.markdown === false));
  });
});

test('without a dictionary the editors send no spell_check', async () => {
  await withApp('spelling-editors-none', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'None', 'A teh cat.');
    await openNote(browser, id, { record: true });
    await browser.pause(800);
    await rawMode(browser);
    await browser.pause(800);
    assert.deepEqual(await spellChecks(browser), []);
    // The record is live: the mode switch sent the raw editor's start position.
    const names = await browser.execute(() => window.__kvlRecordedCommands.map((c) => c.name));
    assert.ok(names.includes('update_note_view_position'), JSON.stringify(names));
    assert.deepEqual(await underlined(browser, kRaw), []);
    assert.equal(await browser.$('[data-test="spell-pill"]').isExisting(), false);
  });
});
