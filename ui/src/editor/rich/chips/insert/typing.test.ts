import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { cursorAfter, loadView as load, typeText as type, writtenOf as written } from '../../testing';
import { chipPopups, registerAction, type ActionContext } from '../bridge';
import { TRIGGER_ACTION_IDS, trackQuery } from './typing';
import { insertBlock, type BlockItem } from './blocks';

// Every trigger's action records what it was run with instead of opening anything.
const runs: Array<{ id: string; trigger: string | null; range: string; inList: boolean }> = [];
beforeAll(() => {
  for (const id of Object.values(TRIGGER_ACTION_IDS)) {
    registerAction(id, (c) => runs.push({ id, trigger: c.trigger, range: c.view.state.doc.textBetween(c.from, c.to, '\n', '□'), inList: c.inList }));
  }
});
afterEach(() => {
  runs.length = 0;
  chipPopups.splice(0);
});


describe('typed triggers in the editor', () => {
  it.each([
    ['word#tag after a word', 'word', '#tag ', 'tag', '#tag '],
    ['no boundary before !when', 'word', '!when ', null, null],
    ['!when after a space', 'word ', '!when ', 'when', '!when '],
    ['+num in a paragraph', 'item ', '+num ', null, null],
    ['the insert menu', 'x ', ':?', 'insert-menu', ':?'],
    [':help after text', 'see', ':help ', 'help', ':help '],
  ])('%s', async (_name, content, typed, id, range) => {
    const view = await load(`${content.trimEnd()}\n`);
    cursorAfter(view, content.trimEnd());
    type(view, content.endsWith(' ') ? ` ${typed}` : typed);
    expect(runs.map((r) => r.id)[0] ?? null).toBe(id);
    if (range !== null) expect(runs[0]).toMatchObject({ trigger: range, range });
    // The typed text stays in the document in every case.
    expect(view.state.doc.textContent.endsWith(typed)).toBe(true);
  });

  it('counts an atom before the trigger as a space', async () => {
    const view = await load('word  \nnext\n');
    // A hard break ends the first line; typing right after it starts the second line of the same paragraph.
    const pos = view.state.doc.resolve(1).end() - 'next'.length;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
    type(view, '!when ');
    expect(runs).toEqual([{ id: 'when', trigger: '!when ', range: '!when ', inList: false }]);
  });

  it('counts a chip right before the trigger as a space', async () => {
    const view = await load('see #tag[x]\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
    expect(view.state.selection.$head.nodeBefore?.type.name).toBe('tag_chip');
    type(view, '!when ');
    expect(runs).toEqual([{ id: 'when', trigger: '!when ', range: '!when ', inList: false }]);
  });

  it('runs the list-only triggers in list items, with the place reported', async () => {
    const view = await load('- milk\n');
    cursorAfter(view, 'milk');
    type(view, ' +num ');
    expect(runs).toEqual([{ id: 'num', trigger: '+num ', range: '+num ', inList: true }]);
  });

  it('ignores triggers in inline code and the snippet trigger after text', async () => {
    const view = await load('a `code` b\n\nx\n');
    const inCode = view.state.doc.resolve(1).start() + 'a cod'.length;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, inCode)));
    type(view, ' !when ');
    cursorAfter(view, 'x');
    type(view, ' :::snippet ');
    expect(runs).toEqual([]);
  });

  it('takes "@secret " typed into a code block, as its own editor hands it over', async () => {
    const view = await load('```\nlet pw = \n```\n');
    let end = -1;
    view.state.doc.descendants((node, pos) => {
      if (node.type.name === 'code_block') end = pos + node.nodeSize - 1;
    });
    for (const ch of '@secret ') {
      const tr = view.state.tr.insertText(ch, end);
      view.dispatch(tr.setSelection(TextSelection.create(tr.doc, end + 1)));
      end += 1;
    }
    expect(runs).toEqual([{ id: 'secret', trigger: '@secret ', range: '@secret ', inList: false }]);
  });

  it('a snippet trigger needs the whole top-level paragraph', async () => {
    const view = await load('first\n');
    const tr = view.state.tr.insert(view.state.doc.content.size, view.state.schema.nodes.paragraph.create());
    view.dispatch(tr.setSelection(TextSelection.atEnd(tr.doc)));
    type(view, '::: snippet ');
    expect(runs.map((r) => r.id)).toEqual(['snippet']);
  });
});

describe('the query after a trigger', () => {
  async function opened(content: string, typed: string, accepts: (ch: string) => boolean) {
    const view = await load(content);
    cursorAfter(view, content.trimEnd());
    let context: ActionContext | null = null;
    registerAction('tag', (c) => (context = c));
    type(view, typed);
    const seen: string[] = [];
    let ended = 0;
    trackQuery(context!, accepts, { query: (q) => seen.push(q), end: () => ended++ });
    return { view, seen, ended: () => ended };
  }
  const letters = (ch: string) => /[a-z ]/.test(ch);

  it('follows what is typed and ends at a character it does not take, leaving the text', async () => {
    const { view, seen, ended } = await opened('word\n', '#tag ', letters);
    type(view, 'op');
    expect(seen).toEqual(['o', 'op']);
    type(view, '.');
    expect(ended()).toBe(1);
    type(view, 'x');
    expect(seen).toEqual(['o', 'op']);
    expect(view.state.doc.textContent).toBe('word#tag op.x');
  });

  it('ends when the cursor moves before the query or the trigger is broken', async () => {
    const moved = await opened('word\n', '#tag ', letters);
    moved.view.dispatch(moved.view.state.tr.setSelection(TextSelection.create(moved.view.state.doc, 2)));
    expect(moved.ended()).toBe(1);

    const broken = await opened('word\n', '#tag ', letters);
    const head = broken.view.state.selection.head;
    broken.view.dispatch(broken.view.state.tr.delete(head - 2, head - 1));
    expect(broken.ended()).toBe(1);
  });

  it('keeps its place when text changes before the trigger', async () => {
    const { view, seen, ended } = await opened('word\n', '#tag ', letters);
    view.dispatch(view.state.tr.insertText('more ', 1));
    type(view, 'a');
    expect(ended()).toBe(0);
    expect(seen[seen.length - 1]).toBe('a');
  });
});

describe('block items', () => {
  async function inserted(content: string, at: string, item: BlockItem): Promise<string> {
    const view = await load(content);
    cursorAfter(view, at);
    view.dispatch(insertBlock(view.state, item));
    type(view, 'x');
    return written(view);
  }

  it.each([
    ['a heading after the current block', 'one\n', 'one', 'h2', 'one\n\n## x\n'],
    ['after the whole list', '- a\n- b\n\nend\n', 'a', 'ordered-list', '- a\n- b\n\n1. x\n\nend\n'],
    ['an unchecked task', 'one\n', 'one', 'task-list', 'one\n\n- [ ] x\n'],
    ['math as a LaTeX code block', 'one\n', 'one', 'math', 'one\n\n```LaTeX\nx\n```\n'],
    ['a divider with the cursor after it', 'one\n', 'one', 'divider', 'one\n\n***\n\nx\n'],
  ])('%s', async (_name, content, at, item, expected) => {
    expect(await inserted(content, at, item as BlockItem)).toBe(expected);
  });

  it('takes an empty top-level line as it is', async () => {
    const view = await load('one\n');
    const tr = view.state.tr.insert(view.state.doc.content.size, view.state.schema.nodes.paragraph.create());
    view.dispatch(tr.setSelection(TextSelection.atEnd(tr.doc)));
    view.dispatch(insertBlock(view.state, 'quote'));
    type(view, 'x');
    expect(view.state.doc.childCount).toBe(2);
    expect(written(view)).toBe('one\n\n> x\n');
  });

  it('a table of three columns and three rows', async () => {
    const text = await inserted('one\n', 'one', 'table');
    const rows = text.split('\n').filter((line) => line.startsWith('|'));
    expect(rows).toHaveLength(4);
    expect(rows[0]).toMatch(/^\| x +\| +\| +\|$/);
  });
});
