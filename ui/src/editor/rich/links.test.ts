import { describe, expect, it } from 'vitest';
import { editorViewCtx } from '@milkdown/kit/core';
import { createRichEditor } from './setup';

async function load(content: string) {
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await createRichEditor({ root, content, noteId: () => 'n', editable: () => true, plugins: [] });
  return editor.action((ctx) => ctx.get(editorViewCtx));
}

const tip = () => document.querySelector<HTMLElement>('.kvl-link-tip:not([hidden])');

describe('links in the rich editor', () => {
  it('pointing at a link shows its address, with its title when it has one, and leaving hides it', async () => {
    const view = await load('See [plain](https://example.com/a) and [titled](https://example.com/b "Example").\n');
    const [plain, titled] = [...view.dom.querySelectorAll('a')];
    plain.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(tip()?.textContent).toBe('https://example.com/a');
    plain.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: view.dom }));
    expect(tip()).toBeNull();
    titled.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(tip()?.textContent).toBe('Example — https://example.com/b');
    view.dispatch(view.state.tr.insertText('x', 1));
    expect(tip()).toBeNull();
  });

  it('an address is shown as text, and a click never follows it', async () => {
    const view = await load('[x](https://example.com/<b>)\n');
    const link = view.dom.querySelector('a')!;
    link.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(tip()?.querySelector('b')).toBeNull();
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
  });
});
