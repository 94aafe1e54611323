// Typed triggers, the tag picker and the insert menu in the rich editor of the real program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';
import { cursorAtEnd, must, openInRich } from '../lib/editor.mjs';

// Makes a note with `content`, loads the page again so the tree and the tag catalogue are fresh, and opens the note
// in the rich editor.
const openRich = (browser, content) => openInRich(browser, 'Chips', content);

const shown = (browser, selector) => browser.execute((s) => !!document.querySelector(s), selector);
const popupCount = (browser) => browser.execute(() => document.querySelectorAll('#kvl-popups .kvl-popup').length);
const editorText = (browser) => browser.execute(() => [...document.querySelectorAll('.ProseMirror p')].map((p) => p.textContent));

test('"#tag " after a word opens the tag picker, "!when " after a word opens nothing, a pick stores the chip raw', async () => {
  await withApp('insert-tag', freshDataDir(), async (browser) => {
    await must(browser, 'create_tag', { name: 'Ops', color: '#f38ba8' });
    await must(browser, 'create_tag', { name: 'Home', color: '#a6e3a1' });
    const id = await openRich(browser, 'word\n\nother\n');

    await cursorAtEnd(browser, 'other');
    await browser.keys('!when ');
    await browser.pause(300);
    assert.equal(await popupCount(browser), 0);

    await cursorAtEnd(browser, 'word');
    await browser.keys('#tag ');
    await browser.waitUntil(() => shown(browser, '[data-test="tag-picker"]'), { timeout: 3000, timeoutMsg: 'the tag picker did not open' });
    const names = () => browser.execute(() => [...document.querySelectorAll('[data-test="tag-picker"] [data-name]')].map((b) => b.dataset.name));
    assert.deepEqual((await names()).sort(), ['Home', 'Ops']);
    await browser.keys('op');
    await browser.waitUntil(async () => (await names()).join() === 'Ops', { timeout: 3000, timeoutMsg: 'the query did not filter the tags' });
    await (await browser.$('[data-test="tag-picker"] [data-name="Ops"]')).click();
    await browser.waitUntil(() => shown(browser, '[data-test="tag-picker"]').then((open) => !open), { timeout: 3000 });

    await browser.waitUntil(async () => (await must(browser, 'get_note', { id })).content.includes('#tag[Ops]'), {
      timeout: 5000,
      timeoutMsg: 'the chip was not saved',
    });
    const { content } = await must(browser, 'get_note', { id });
    assert.match(content, /^word#tag\[Ops\]\n/);
    assert.ok(!content.includes('\\'), content);
  });
});

test('Escape after "#tag " removes the trigger', async () => {
  await withApp('insert-tag-escape', freshDataDir(), async (browser) => {
    await must(browser, 'create_tag', { name: 'Ops', color: '#f38ba8' });
    await openRich(browser, 'abc\n');
    await cursorAtEnd(browser, 'abc');
    await browser.keys(' #tag ');
    await browser.waitUntil(() => shown(browser, '[data-test="tag-picker"]'), { timeout: 3000, timeoutMsg: 'the tag picker did not open' });
    await browser.keys('Escape');
    await browser.waitUntil(() => shown(browser, '[data-test="tag-picker"]').then((open) => !open), { timeout: 3000 });
    assert.deepEqual((await editorText(browser)).map((t) => t.trimEnd()), ['abc']);
  });
});

test('":?" opens the insert menu, a query filters it and list-only items are greyed outside a list', async () => {
  await withApp('insert-menu', freshDataDir(), async (browser) => {
    await openRich(browser, '- item\n\ntext\n');
    const rows = () =>
      browser.execute(() =>
        [...document.querySelectorAll('[data-test="insert-menu"] button[data-id]')].map((b) => ({ id: b.dataset.id, disabled: b.disabled })),
      );

    await cursorAtEnd(browser, 'text');
    await browser.keys(' :?');
    await browser.waitUntil(() => shown(browser, '[data-test="insert-menu"]'), { timeout: 3000, timeoutMsg: 'the insert menu did not open' });
    assert.ok((await rows()).length > 30);
    await browser.keys('num');
    await browser.waitUntil(async () => (await rows()).length === 3, { timeout: 3000, timeoutMsg: 'the query did not filter the menu' });
    // Words that start with the query come first, then words that hold it; groups stay together in order of first use.
    assert.deepEqual(await rows(), [
      { id: 'num', disabled: true },
      { id: 'tnum', disabled: true },
      { id: 'ordered-list', disabled: false },
    ]);
    const hint = await browser.execute(() => document.querySelector('[data-test="insert-menu"] [data-id="num"]').textContent);
    assert.match(hint, /Only inside a list item/);
    // Escape leaves the typed text.
    await browser.keys('Escape');
    await browser.waitUntil(() => shown(browser, '[data-test="insert-menu"]').then((open) => !open), { timeout: 3000 });
    assert.equal((await editorText(browser)).at(-1), 'text :?num');

    // In a list item the same item can be picked; Enter on a block item deletes ":?" and the query.
    await cursorAtEnd(browser, 'item');
    await browser.keys(' :?num');
    await browser.waitUntil(async () => (await rows()).some((r) => r.id === 'num' && !r.disabled), { timeout: 3000 });
    // Each key is sent on its own, as a person presses them.
    await browser.keys('ArrowDown');
    await browser.keys('ArrowDown');
    await browser.keys('Enter');
    await browser.waitUntil(() => shown(browser, '[data-test="insert-menu"]').then((open) => !open), { timeout: 3000 });
    assert.ok(await shown(browser, '.ProseMirror ol'), 'no numbered list was inserted');
    assert.equal((await editorText(browser))[0].trimEnd(), 'item');
  });
});

test('the toolbar groups and the context menu open the insert menu', async () => {
  await withApp('insert-toolbar', freshDataDir(), async (browser) => {
    await openRich(browser, 'one\n');
    await cursorAtEnd(browser, 'one');
    const group = await browser.$('[data-test="insert-group-name"]');
    assert.equal(await group.getAttribute('title'), '# Name it: Tag, Entry');
    await group.click();
    await browser.waitUntil(() => shown(browser, '[data-test="insert-menu"][data-group="name"]'), { timeout: 3000 });
    const skip = await browser.execute(() => document.querySelector('[data-test="insert-skip"]')?.textContent);
    assert.equal(skip, 'Type #tag to skip this menu next time');
    await group.click();
    await browser.waitUntil(() => shown(browser, '[data-test="insert-menu"]').then((open) => !open), { timeout: 3000 });

    await (await browser.$('[data-test="insert-group-blocks"]')).click();
    await (await browser.$('[data-test="insert-menu"] [data-id="h2"]')).click();
    await browser.keys('Title');
    await browser.waitUntil(() => browser.execute(() => document.querySelector('.ProseMirror h2')?.textContent === 'Title'), { timeout: 3000 });

    await browser.execute(() => {
      const p = document.querySelector('.ProseMirror p');
      const r = p.getBoundingClientRect();
      p.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 2, clientY: r.top + r.height / 2 }));
    });
    await (await browser.$('[data-test="menu-insert"]')).click();
    await browser.waitUntil(() => shown(browser, '[data-test="insert-menu"]'), { timeout: 3000 });
    const headings = await browser.execute(() => [...document.querySelectorAll('[data-test="insert-menu"] .kvl-menu-heading')].map((h) => h.textContent));
    assert.deepEqual(headings, ['# Name it', '@ Point at it', '! Track it', '+ Count it', '= Total it', 'Blocks', 'Other']);
  });
});

test('"@rel " picks a note and one of its headings, and stores the mention with a cleaned title', async () => {
  await withApp('insert-rel', freshDataDir(), async (browser) => {
    const target = await must(browser, 'create_note', { title: 'a|b [c]', parentId: null });
    await must(browser, 'update_note', { id: target, title: 'a|b [c]', content: 'Intro\n\n# Plan\n\n## Part  two\n' });
    const plain = await must(browser, 'create_note', { title: 'Plain', parentId: null });
    await must(browser, 'update_note', { id: plain, title: 'Plain', content: 'no headings' });
    const id = await openRich(browser, 'See\n');
    const { history_id: historyId } = await must(browser, 'get_note', { id: target });

    await cursorAtEnd(browser, 'See');
    await browser.keys(' @rel ');
    await browser.waitUntil(() => shown(browser, '[data-test="rel-picker"]'), { timeout: 3000, timeoutMsg: 'the note picker did not open' });
    await browser.waitUntil(() => shown(browser, `[data-test="rel-picker"] [data-id="${target}"]`), { timeout: 3000 });
    await browser.keys('a|b');
    await browser.waitUntil(
      () => browser.execute(() => document.querySelectorAll('[data-test="rel-picker"] button[data-id]').length === 1),
      { timeout: 3000, timeoutMsg: 'the query did not filter the notes' },
    );
    await (await browser.$(`[data-test="rel-picker"] [data-id="${target}"]`)).click();
    await (await browser.$('[data-test="rel-picker"] [data-heading="Part two"]')).click();
    await browser.waitUntil(() => shown(browser, '[data-test="rel-picker"]').then((open) => !open), { timeout: 3000 });

    const mention = `@rel[id=${historyId}|title=a/b (c)|heading=Part two]`;
    await browser.waitUntil(async () => (await must(browser, 'get_note', { id })).content.includes(mention), {
      timeout: 5000,
      timeoutMsg: `the mention was not saved as ${mention}`,
    });
  });
});
