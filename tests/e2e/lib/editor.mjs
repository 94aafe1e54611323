// Helpers for tests of the note editor: notes made through the backend, opening one in the tree, the rich editor.
import assert from 'node:assert/strict';
import { invoke, reloadPage } from './app.mjs';
import { selectRow } from './notes.mjs';

export async function must(browser, name, args) {
  const answer = await invoke(browser, name, args);
  assert.ok(!('err' in answer), `${name}: ${answer.err}`);
  return answer.ok;
}

export async function createNote(browser, title, content) {
  const id = await must(browser, 'create_note', { title, parentId: null });
  await must(browser, 'update_note', { id, title, content });
  return id;
}

export const getNote = (browser, id) => must(browser, 'get_note', { id });

// Loads the page again so the tree holds the new notes, then selects one in it.
export async function openNote(browser, id, { reload = true } = {}) {
  if (reload) await reloadPage(browser);
  await browser.waitUntil(
    () => browser.execute((id) => !!document.querySelector(`[data-test="row-${id}"]`), id),
    { timeout: 5000, timeoutMsg: 'the note never reached the tree' },
  );
  await selectRow(browser, id);
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('[data-test="note-editor"]')), { timeout: 5000 });
}

export async function richReady(browser) {
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-rich-editor[data-ready] .ProseMirror')), { timeout: 8000 });
}

// Creates a top-level note with its text and opens it in the rich editor, the page loaded again; its id.
export async function openInRich(browser, title, content) {
  const id = await createNote(browser, title, content);
  await openNote(browser, id);
  await richReady(browser);
  return id;
}

// Waits until the stored content of the note satisfies `check`; the last content read.
export async function storedContent(browser, id, check, timeoutMsg = 'the note was not saved as expected') {
  let content = null;
  await browser.waitUntil(
    async () => {
      content = (await getNote(browser, id)).content;
      return check(content);
    },
    { timeout: 5000, timeoutMsg },
  ).catch((e) => {
    throw new Error(`${e.message}; stored: ${JSON.stringify(content)}`);
  });
  return content;
}

// Puts the cursor at the end of the rich editor's paragraph whose text (trailing white space aside) is `text`.
export async function cursorAtEnd(browser, text) {
  const found = await browser.execute((text) => {
    const blocks = [...document.querySelectorAll('.ProseMirror p')];
    const block = blocks.find((el) => el.textContent.trimEnd() === text);
    if (!block) return blocks.map((p) => p.textContent);
    const range = document.createRange();
    range.selectNodeContents(block);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    block.closest('.ProseMirror').focus();
    return true;
  }, text);
  assert.ok(found === true, `no paragraph reads ${text}: ${JSON.stringify(found)}`);
  await browser.pause(100);
}
