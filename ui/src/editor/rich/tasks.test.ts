import { describe, expect, it } from 'vitest';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { loadView, writtenOf } from './testing';

function pressEnter(view: EditorView): void {
  const event = new KeyboardEvent('keydown', { key: 'Enter', keyCode: 13, bubbles: true, cancelable: true });
  view.someProp('handleKeyDown', (f) => f(view, event));
}

// The text position `offset` characters into the first text block that reads `text`.
function cursorIn(view: EditorView, text: string, offset: number): void {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isTextblock && node.textContent === text) at = pos + 1 + offset;
    return at < 0;
  });
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
}

// An empty item is written with "<br />", the writer's form of an empty line.
describe('Enter in a task item', () => {
  it.each([
    ['at the end of a ticked item', '- [x] done\n', 'done', 4, '- [x] done\n- [ ] <br />\n'],
    ['inside a ticked item', '- [x] done\n', 'done', 2, '- [x] do\n- [ ] ne\n'],
    ['at the start of a ticked item', '- [x] done\n', 'done', 0, '- [ ] <br />\n- [x] done\n'],
    ['at the end of an open item', '- [ ] open\n', 'open', 4, '- [ ] open\n- [ ] <br />\n'],
    ['in a nested ticked item', '- [ ] top\n  - [x] sub\n', 'sub', 3, '- [ ] top\n  - [x] sub\n  - [ ] <br />\n'],
  ])('%s makes an unticked item', async (_name, content, text, offset, expected) => {
    const view = await loadView(content);
    cursorIn(view, text, offset);
    pressEnter(view);
    expect(writtenOf(view)).toBe(expected);
  });

  it('a second Enter on the new empty item of a nested list moves it out unticked, as a task like its parent', async () => {
    const view = await loadView('- [x] top\n  - [x] sub\n');
    cursorIn(view, 'sub', 3);
    pressEnter(view);
    pressEnter(view);
    expect(writtenOf(view)).toBe('- [x] top\n  - [x] sub\n- [ ] <br />\n');
  });
});
