import { describe, expect, it } from 'vitest';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorView } from '@milkdown/kit/prose/view';
import { writeChip } from '../../../chips/grammar';
import { writeMention } from '../../../chips/pairs';
import { lostWords } from '../../integrity';
import { foldKeysOf } from '../folding';
import { findMarker } from '../positions';
import { navigateToHit } from '../navigate';
import { branches } from '../filtering';
import { plainRuns } from '../../../spelling/richSpelling';
import { loadRich } from '../testing';
import { chipKindOf, registerAction } from './bridge';

// The inline content of the first text block: text as it stands, chips as kind[content].
function inline(view: EditorView): string[] {
  const out: string[] = [];
  view.state.doc.descendants((node: ProseNode) => {
    if (node.isText) out.push(node.text!);
    else if (chipKindOf(node)) out.push(`${chipKindOf(node)}[${node.attrs.content as string}]`);
    return true;
  });
  return out;
}

function typeText(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

describe('chip nodes from Markdown', () => {
  it.each([
    ['empty tag and ref stay text', '#tag[] and @ref[]', ['#tag[] and @ref[]']],
    ['content ends at the first bracket', '#tag[a]b]', ['tag[a]', 'b]']],
    ['inline code is text', 'x `#tag[a]` y', ['x ', '#tag[a]', ' y']],
    ['short-hour durations and plans stay text', '+tnum[1:38] =plan[7:30]', ['+tnum[1:38] =plan[7:30]']],
    ['chips in emphasis and headings', '# H #tag[a]\n\n**@ref[b c]**', ['H ', 'tag[a]', 'ref[b c]']],
    ['an empty mention is a chip', 'see @rel[]', ['see ', 'rel[]']],
  ])('%s', async (_name, content, parts) => {
    const { view, written } = await loadRich(content + '\n');
    expect(inline(view)).toEqual(parts);
    expect(lostWords(content, written)).toEqual([]);
  });

  it.each([
    ['#tag[a]b] and @ref[x y]\n', '#tag[a]b] and @ref[x y]\n'],
    ['#tag[] @ref[] +num[abc] x #tag[]: y\n', '#tag[] @ref[] +num[abc] x #tag\\[]: y\n'],
    ['a `#tag[a]` b\n', 'a `#tag[a]` b\n'],
    ['- item +num[1.50] =sum[02]\n', '- item +num[1.5] =sum[2]\n'],
    ['**#tag[a]** and [@ref[b]](https://x.org)\n', '**#tag[a]** and [@ref[b]](https://x.org)\n'],
  ])('%j is written as %j', async (content, expected) => {
    const { written } = await loadRich(content);
    expect(written).toBe(expected);
  });

  it('reads chip nodes as their written text', async () => {
    const { view } = await loadRich('# Plan #tag[Ops]\n\n- a #tag[x]\n  - b #tag[y] `#tag[z]`\n');
    const doc = view.state.doc;
    expect(doc.firstChild!.textContent).toBe('Plan #tag[Ops]');
    expect(doc.textBetween(0, doc.content.size, '\n')).toContain('a #tag[x]');
    expect(foldKeysOf(doc)).toEqual(['h/1:Plan #tag[Ops]', 'li/h:1:Plan #tag[Ops]#a #tag[x]']);
    expect(branches(doc)[0].rows[0].tags).toEqual(['y']);
  });
});

describe('chip text entering the document', () => {
  it('typed chip text becomes a node, the cursor after it, written without escapes', async () => {
    const { view, write } = await loadRich('start\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 6)));
    typeText(view, ' #tag[Ops] x');
    expect(inline(view)).toEqual(['start ', 'tag[Ops]', ' x']);
    expect(write()).toBe('start #tag[Ops] x\n');
  });

  it('inserted and replaced text, never inside inline code or code blocks', async () => {
    const { view, write } = await loadRich('a `code` b\n\n```\nblock\n```\n');
    const doc = view.state.doc;
    const codeAt = findMarker(doc, 'code')! + 1;
    const blockAt = findMarker(doc, 'block')!;
    view.dispatch(view.state.tr.insertText('#tag[in]', blockAt));
    view.dispatch(view.state.tr.insertText('#tag[c]', codeAt));
    view.dispatch(view.state.tr.insertText('@ref[R] ', 1));
    expect(inline(view)).toEqual(['ref[R]', ' a ', 'c#tag[c]ode', ' b', '#tag[in]block']);
    expect(write()).toBe('@ref[R] a `c#tag[c]ode` b\n\n```\n#tag[in]block\n```\n');
  });

  it('a mention made from a picker carries the cleaned title', async () => {
    const { view, write } = await loadRich('x\n');
    const id = 'a'.repeat(32);
    view.dispatch(view.state.tr.insertText(writeChip('rel', writeMention({ id, title: 'a|b [c]' })), 1));
    expect(write()).toBe(`@rel[id=${id}|title=a/b (c)]x\n`);
  });

  it('copy, spelling runs and hit navigation treat a chip as one object', async () => {
    const { view } = await loadRich('see #tag[Ops] now +num[2]\n');
    const doc = view.state.doc;
    expect(doc.textBetween(0, doc.content.size, '\n')).toBe('see #tag[Ops] now +num[2]');
    expect(plainRuns(doc).map((r) => r.text)).toEqual(['see ', ' now ']);
    expect(navigateToHit(view, 'Ops', 0)).toBe(true);
    expect(findMarker(doc, 'now')).toBe(1 + 4 + 1 + 1);
  });

  it('a click on a value chip runs its edit action with the chip', async () => {
    const { view } = await loadRich('due !deadline[2026-12-31] end\n');
    const seen: unknown[] = [];
    registerAction('edit:deadline', (ctx) => seen.push([ctx.chip, ctx.from, ctx.to]));
    const dom = view.dom.querySelector('.kvl-chip-deadline') as HTMLElement;
    expect(dom.dataset.chipKind).toBe('deadline');
    expect(dom.textContent).toBe('📅 2026-12-31');
    view.someProp('handleClickOn', (f) => f(view, 5, view.state.doc.nodeAt(5)!, 5, new MouseEvent('click'), true));
    expect(seen).toEqual([[{ kind: 'deadline', content: '2026-12-31', pos: 5 }, 5, 6]]);
  });
});
