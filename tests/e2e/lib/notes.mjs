// Helpers for tests of the note tree and the note screen: the note list through the backend, rows and clicks.
import { invoke } from './app.mjs';

export async function allNotes(browser) {
  const answer = await invoke(browser, 'get_all_notes');
  if (answer.err !== undefined) throw new Error(`get_all_notes: ${answer.err}`);
  return answer.ok;
}

export async function byTitle(browser, title) {
  return (await allNotes(browser)).find((n) => n.title === title);
}

// Creates a note through the create field: at the top level, or under the selected note.
export async function createInTree(browser, title, { child = false } = {}) {
  const before = new Set((await allNotes(browser)).map((n) => n.id));
  await (await browser.$('[data-test="new-note"]')).setValue(title);
  await (await browser.$(child ? '[data-test="create-child"]' : '[data-test="create-root"]')).click();
  await browser.waitUntil(async () => (await allNotes(browser)).length === before.size + 1, { timeout: 5000 });
  const note = (await allNotes(browser)).find((n) => !before.has(n.id));
  await waitForOpen(browser, note.id);
  return note;
}

export async function row(browser, id) {
  return browser.$(`[data-test="row-${id}"]`);
}

export async function selectRow(browser, id) {
  await (await browser.$(`[data-test="row-${id}"] .kvl-tree-title`)).click();
  await waitForOpen(browser, id);
}

// Waits until the note screen shows the note with `id` (its title in the title field).
export async function waitForOpen(browser, id) {
  await browser.waitUntil(
    async () => {
      const notes = await allNotes(browser);
      const note = notes.find((n) => n.id === id);
      const shown = await browser.execute(() => document.querySelector('[data-test="note-title"]')?.value ?? null);
      return note !== undefined && shown === note.title;
    },
    { timeout: 5000, timeoutMsg: `note ${id} was not opened` },
  );
}

// Drags a row by its handle onto another row (at a height within that row) or onto the list outside the rows.
export async function dragRow(browser, id, targetId, fraction) {
  await browser.execute(
    (id, targetId, fraction) => {
      const handle = document.querySelector(`[data-test="row-${id}"] .kvl-drag-handle`);
      const list = document.querySelector('[data-test="note-tree"]');
      const target = targetId ? document.querySelector(`[data-test="row-${targetId}"]`) : list;
      const box = target.getBoundingClientRect();
      const clientY = targetId ? box.top + box.height * fraction : box.bottom - 60;
      const dataTransfer = new DataTransfer();
      const fire = (el, type, y) =>
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, clientX: box.left + 30, clientY: y }));
      fire(handle, 'dragstart', handle.getBoundingClientRect().top + 2);
      const over = targetId ? target.querySelector('.kvl-tree-title') : list;
      fire(over, 'dragover', clientY);
      fire(over, 'drop', clientY);
      fire(handle, 'dragend', clientY);
    },
    id,
    targetId,
    fraction,
  );
}

export async function confirmDialog(browser, { option } = {}) {
  const dialog = await browser.$('.kvl-confirm');
  await dialog.waitForDisplayed({ timeout: 5000 });
  if (option !== undefined) {
    const box = await browser.$('.kvl-confirm-option input');
    if ((await box.isSelected()) !== option) await box.click();
  }
  await (await browser.$('.kvl-confirm .kvl-dialog-buttons button:last-child')).click();
}

// Creates a top-level note with its text through the backend (the page's list learns of it on its next reload).
export async function noteWithContent(browser, title, content) {
  const made = await invoke(browser, 'create_note', { title, parentId: null });
  if (made.err !== undefined) throw new Error(`create_note: ${made.err}`);
  const saved = await invoke(browser, 'update_note', { id: made.ok, title, content });
  if (saved.err !== undefined) throw new Error(`update_note: ${saved.err}`);
  return made.ok;
}
