import { describe, expect, it } from 'vitest';
import { lostWords } from '../integrity';
import { foldKeysOf } from './folding';
import { findMarker } from './positions';
import { navigateToHit } from './navigate';
import { cursorAfter, loadRich as load, typeText } from './testing';

describe('rich editor Markdown', () => {
  it.each([
    ['chips stay as typed', 'See #tag[x] and @ref[a b], +num[1.5]\n'],
    ['tasks, strike and tables', '- [ ] open **bold**\n- [x] ~~done~~\n\n| a | b |\n| - | - |\n| 1 | 2 |\n'],
    ['code keeps its text', '```js\nconst x = "#tag[y]";\n```\n'],
    ['raw html stays text', 'a <span>b</span> c\n\n<div>raw</div>\n'],
  ])('%s', async (_name, content) => {
    const { written } = await load(content);
    expect(lostWords(content, written)).toEqual([]);
    expect(written).not.toContain('\\[');
    expect(written).not.toContain('\\#');
  });

  it('writes chips back byte for byte', async () => {
    const { written } = await load('#tag[x] @ref[a b] text\n');
    expect(written).toBe('#tag[x] @ref[a b] text\n');
  });

  it.each([
    ['a paragraph', 'Hello\n', 'Hello', ' ', 'Hello\n'],
    ['a list item', '- item\n', 'item', '  ', '- item\n'],
    ['a heading', '# Head\n', 'Head', ' ', '# Head\n'],
    ['a paragraph before another', 'a\n\nb\n', 'a', ' ', 'a\n\nb\n'],
    ['a space inside the line', 'one\n', 'one', ' two', 'one two\n'],
  ])('a space typed at the end of %s is no character reference', async (_name, content, block, typed, expected) => {
    const { view, write } = await load(content);
    cursorAfter(view, block);
    typeText(view, typed);
    expect(write()).toBe(expected);
  });

  it('a link definition is a construct it would lose', async () => {
    const content = 'text\n\n[keepme]: https://example.com\n';
    const { written } = await load(content);
    expect(lostWords(content, written)).toEqual(['keepme', 'https', 'example', 'com']);
  });

  it('raw html renders as text, never as markup', async () => {
    const { view } = await load('<b onclick="x()">bold</b>\n');
    expect(view.dom.querySelector('b')).toBeNull();
    expect(view.dom.textContent).toContain('<b onclick="x()">');
  });

  it('fold keys and the task-line marker', async () => {
    const { view } = await load('# Notes\n\none\n\n# Notes\n\ntwo\n\n- [ ] **bold** task\n  - sub\n');
    expect(foldKeysOf(view.state.doc)).toEqual(['h/1:Notes', 'h/1:Notes#2', 'li/h:1:Notes#bold task']);
    const at = findMarker(view.state.doc, 'bold task')!;
    expect(view.state.doc.resolve(at).parent.textContent).toBe('bold task');
  });
});

describe('navigating to a hit', () => {
  it('flashes the block of the given occurrence, the first when there are fewer', async () => {
    const { view } = await load('one two\n\n- three TWO\n');
    const flashed = () => [...view.dom.querySelectorAll('.kvl-hit-flash')].map((e) => e.textContent);
    expect(navigateToHit(view, 'two', 1)).toBe(true);
    expect(flashed()).toEqual(['three TWO']);
    view.dom.querySelectorAll('.kvl-hit-flash').forEach((e) => e.classList.remove('kvl-hit-flash'));
    expect(navigateToHit(view, 'two', 7)).toBe(true);
    expect(flashed()).toEqual(['one two']);
    expect(navigateToHit(view, 'absent', 0)).toBe(false);
  });
});
