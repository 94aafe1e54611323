import { describe, expect, it } from 'vitest';
import { editorViewCtx, serializerCtx } from '@milkdown/kit/core';
import { TextSelection } from '@milkdown/kit/prose/state';
import { filteringPlugin, keepRowVisible, setFilter } from './filtering';
import { createRichEditor } from './setup';

const kNote = 'before\n\n- parent\n  - [x] done row\n  - [ ] open row\n    - [x] done child\n  - plain row\n\nafter\n';

async function load(filters: Record<string, unknown>) {
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await createRichEditor({
    root,
    content: kNote,
    noteId: () => 'n',
    editable: () => true,
    plugins: [filteringPlugin({ enabled: true, filters, onOpen: () => {} })],
  });
  const view = editor.action((ctx) => ctx.get(editorViewCtx));
  const written = () => editor.action((ctx) => ctx.get(serializerCtx)(view.state.doc));
  // From inside "parent" to inside "plain row".
  let from = 0;
  let to = 0;
  view.state.doc.descendants((node, pos) => {
    if (node.isText && node.text === 'parent') from = pos + 2;
    if (node.isText && node.text === 'plain row') to = pos + 5;
  });
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
  return { view, written };
}

function clipboard(view: Awaited<ReturnType<typeof load>>['view'], type: 'copy' | 'cut') {
  const data = new DataTransfer();
  view.dom.dispatchEvent(new ClipboardEvent(type, { clipboardData: data, bubbles: true, cancelable: true }));
  return data.getData('text/plain');
}

describe('copying and cutting rows a branch filter hides', () => {
  it('a copy leaves the hidden rows out', async () => {
    const { view, written } = await load({ 'li/h:#parent': { boxes: 'open' } });
    const copied = clipboard(view, 'copy');
    expect(copied).toContain('open row');
    expect(copied).toContain('plain');
    expect(copied).not.toContain('done');
    expect(written()).toBe(kNote);
  });

  it('a cut removes only the visible rows and keeps the hidden ones', async () => {
    const { view, written } = await load({ 'li/h:#parent': { boxes: 'open' } });
    const cut = clipboard(view, 'cut');
    expect(cut).not.toContain('done');
    expect(cut).toContain('open row');
    // The emptied row keeps its hidden child; the text blocks around the hidden rows are not joined.
    expect(written()).toBe('before\n\n- pa\n  - [x] done row\n  - [ ] <br />\n    - [x] done child\n  - &#x20;row\n\nafter\n');
  });

  it('without a filter, copy and cut take the whole selection', async () => {
    const { view, written } = await load({});
    expect(clipboard(view, 'copy')).toContain('done row');
    clipboard(view, 'cut');
    expect(written()).not.toContain('done row');
  });
});

describe('a match that find selects in a hidden row', () => {
  it('keeps the row and its parents visible until the filters change', async () => {
    const { view } = await load({ 'li/h:#parent': { boxes: 'open' } });
    const hidden = () => [...view.dom.querySelectorAll('.kvl-filter-hidden')].map((e) => e.querySelector('p')?.textContent);
    expect(hidden()).toEqual(['done row', 'done child']);
    let at = 0;
    view.state.doc.descendants((node, pos) => {
      if (node.isText && node.text === 'done child') at = pos + 1;
    });
    keepRowVisible(view, at);
    expect(hidden()).toEqual(['done row']);
    setFilter(view, 'li/h:#parent', { tags: [], not: [], match: 'any', boxes: 'open', text: '' });
    expect(hidden()).toEqual(['done row', 'done child']);
  });
});
