import { describe, expect, it } from 'vitest';
import { Schema } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { collapsed, fitStage, type CollapseStage } from './collapse';
import { applyStyle, type StyleKind } from './style';

describe('toolbar collapse', () => {
  // A toolbar whose width at each stage is given; it fits when the width is at most `room`.
  async function fit(widths: number[], room: number): Promise<{ stage: CollapseStage; shown: CollapseStage[] }> {
    const shown: CollapseStage[] = [];
    let current: CollapseStage = 0;
    const stage = await fitStage(
      async (s) => {
        shown.push(s);
        current = s;
      },
      () => widths[current] > room,
    );
    return { stage, shown };
  }

  it.each([
    [500, 0, [0]],
    [450, 1, [0, 1]],
    [300, 2, [0, 1, 2]],
    [200, 3, [0, 1, 2, 3]],
    [10, 3, [0, 1, 2, 3]],
  ])('with %i pixels stops at stage %i', async (room, stage, shown) => {
    expect(await fit([480, 420, 260, 150], room)).toEqual({ stage, shown });
  });

  it('folds labels first, then style, then the general group', () => {
    const table = ([0, 1, 2, 3] as CollapseStage[]).map((s) => [collapsed(s, 'labels'), collapsed(s, 'style'), collapsed(s, 'general')]);
    expect(table).toEqual([
      [false, false, false],
      [true, false, false],
      [true, true, false],
      [true, true, true],
    ]);
  });
});

describe('style buttons', () => {
  const schema = new Schema({
    nodes: { doc: { content: 'paragraph+' }, paragraph: { content: 'text*', toDOM: () => ['p', 0] }, text: {} },
    marks: {
      strong: {},
      emphasis: {},
      strike_through: {},
      inlineCode: {},
      link: { attrs: { href: {} } },
    },
  });

  function viewOf(text: string, from: number, to: number): EditorView {
    let state = EditorState.create({ doc: schema.node('doc', null, [schema.node('paragraph', null, text ? [schema.text(text)] : [])]) });
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
    const view = {
      get state() {
        return state;
      },
      dispatch(tr: Transaction) {
        state = state.apply(tr);
      },
      focus() {},
    };
    return view as unknown as EditorView;
  }
  const marksAt = (view: EditorView, pos: number) => view.state.doc.nodeAt(pos)?.marks.map((m) => [m.type.name, m.attrs.href ?? null]);

  it.each<[StyleKind, string]>([
    ['bold', 'strong'],
    ['italic', 'emphasis'],
    ['strike', 'strike_through'],
    ['code', 'inlineCode'],
  ])('%s toggles the %s mark over the selection', (kind, mark) => {
    const view = viewOf('hello world', 1, 6);
    expect(applyStyle(view, kind)).toBe(true);
    expect(marksAt(view, 1)).toEqual([[mark, null]]);
    expect(marksAt(view, 7)).toEqual([]);
    applyStyle(view, kind);
    expect(marksAt(view, 1)).toEqual([]);
  });

  it('links a selection to its own text and takes the link off again', () => {
    const view = viewOf('see https://example.org now', 5, 24);
    expect(applyStyle(view, 'link')).toBe(true);
    expect(marksAt(view, 5)).toEqual([['link', 'https://example.org']]);
    expect(applyStyle(view, 'link')).toBe(true);
    expect(marksAt(view, 5)).toEqual([]);
  });

  it('a link needs a selection with text', () => {
    expect(applyStyle(viewOf('hello', 2, 2), 'link')).toBe(false);
    expect(applyStyle(viewOf('a   b', 2, 4), 'link')).toBe(false);
  });

  it('a schema without the mark leaves the text alone', () => {
    const bare = new Schema({ nodes: schema.spec.nodes, marks: {} });
    const state = EditorState.create({ doc: bare.node('doc', null, [bare.node('paragraph', null, [bare.text('x')])]) });
    expect(applyStyle({ state, dispatch() {}, focus() {} } as unknown as EditorView, 'bold')).toBe(false);
  });
});
