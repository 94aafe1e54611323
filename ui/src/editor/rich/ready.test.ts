import { describe, expect, it } from 'vitest';
import { editorViewCtx, serializerCtx } from '@milkdown/kit/core';
import { createRichEditor } from './setup';

describe('an editor that is not ready yet', () => {
  it('is drawn editable but takes no keys, input, paste or drop until it is ready', async () => {
    let ready = false;
    const root = document.createElement('div');
    document.body.append(root);
    const editor = await createRichEditor({ root, content: 'text\n', noteId: () => 'n', editable: () => true, ready: () => ready, plugins: [] });
    const view = editor.action((ctx) => ctx.get(editorViewCtx));
    const written = () => editor.action((ctx) => ctx.get(serializerCtx)(view.state.doc));
    expect(view.dom.getAttribute('contenteditable')).toBe('true');
    const events = () => [
      new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
      new InputEvent('beforeinput', { inputType: 'insertText', data: 'x', bubbles: true, cancelable: true }),
    ];
    for (const event of events()) {
      view.dom.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(view.pasteText('pasted')).toBe(true);
    expect(written()).toBe('text\n');
    ready = true;
    const [enter] = events();
    view.dom.dispatchEvent(enter);
    expect(view.pasteText('pasted')).toBe(true);
    expect(written()).not.toBe('text\n');
  });
});
