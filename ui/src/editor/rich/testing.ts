// A real rich editor for tests (happy-dom): made on a fresh element of the page, with what it writes back.
import { editorViewCtx, serializerCtx } from '@milkdown/kit/core';
import type { EditorView } from '@milkdown/kit/prose/view';
import { createRichEditor } from './setup';

export async function loadRich(content: string) {
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await createRichEditor({ root, content, noteId: () => 'n', editable: () => true, plugins: [] });
  const view: EditorView = editor.action((ctx) => ctx.get(editorViewCtx));
  const write = () => editor.action((ctx) => ctx.get(serializerCtx)(view.state.doc));
  return { editor, view, write, written: write() };
}
