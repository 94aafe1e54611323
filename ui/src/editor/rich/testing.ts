// A real rich editor for tests (happy-dom): made on a fresh element of the page, with what it writes back.
import { afterEach } from 'vitest';
import { type Editor, editorViewCtx, serializerCtx } from '@milkdown/kit/core';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { createRichEditor } from './setup';

// Every test editor goes away after its test, so that none of its timers fires once the page is gone.
const made: Editor[] = [];
afterEach(async () => {
  for (const editor of made.splice(0)) await editor.destroy();
});

export async function loadRich(content: string) {
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await createRichEditor({ root, content, noteId: () => 'n', editable: () => true, plugins: [] });
  made.push(editor);
  const view: EditorView = editor.action((ctx) => ctx.get(editorViewCtx));
  const write = () => editor.action((ctx) => ctx.get(serializerCtx)(view.state.doc));
  return { editor, view, write, written: write() };
}

// The editors made by loadView, with the function that writes each back.
const writers = new WeakMap<EditorView, () => string>();
/** A real rich editor's view alone; `writtenOf(view)` writes its document back as Markdown. */
export async function loadView(content: string): Promise<EditorView> {
  const { view, write } = await loadRich(content);
  writers.set(view, write);
  return view;
}
export const writtenOf = (view: EditorView): string => writers.get(view)!();

/** Puts the cursor at the end of the first text block whose text ends with `marker`. */
export function cursorAfter(view: EditorView, marker: string): void {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isTextblock && node.textContent.endsWith(marker)) at = pos + node.nodeSize - 1;
    return at < 0;
  });
  if (at < 0) throw new Error(`no block ends with ${marker}`);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
}

/** Types text at the cursor as the browser would: each character offered to the text input handlers first. */
export function typeText(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp('handleTextInput', (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}
