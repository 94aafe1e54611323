// The rich document read as lines of chips. A text block's line is its text with every chip node written as its
// chip text (other inline atoms as one placeholder character, hard breaks as line breaks), so the chip grammar and
// the totals work on it as on a note's text; each chip found keeps the document range it came from, a chip node or
// chip text that the chip nodes have not taken yet.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import { scanChips, writeChip, type Chip, type ChipKind } from '../../../chips/grammar';
import type { NestedList, TextLine, TotalsItem } from '../../../values/totals';
import { chipKindOf } from '../chips/bridge';

export interface PlacedChip extends Chip {
  /** Document range of the chip. */
  from: number;
  to: number;
  /** True for a chip node, false for chip text. */
  node: boolean;
}

export interface DocLine extends TextLine {
  /** Where the block's content starts. */
  start: number;
  placed: PlacedChip[];
}

interface Segment {
  textStart: number;
  textEnd: number;
  docStart: number;
  chip: boolean;
}

/** The line of a text block whose content starts at `start` (the block's position + 1). */
export function lineOf(block: ProseNode, start: number): DocLine {
  let text = '';
  const segments: Segment[] = [];
  block.forEach((child, offset) => {
    const kind = chipKindOf(child);
    const piece = kind ? writeChip(kind, String(child.attrs.content ?? '')) : child.isText ? child.text! : child.type.name === 'hard_break' ? '\n' : '\uFFFC';
    segments.push({ textStart: text.length, textEnd: text.length + piece.length, docStart: start + offset, chip: kind !== null });
    text += piece;
  });
  const docAt = (offset: number, end: boolean): number => {
    const seg = segments.find((s) => (end ? offset > s.textStart && offset <= s.textEnd : offset >= s.textStart && offset < s.textEnd));
    if (!seg) return start + block.content.size;
    if (seg.chip) return end ? seg.docStart + 1 : seg.docStart;
    return seg.docStart + (offset - seg.textStart);
  };
  const chips = scanChips(text);
  const placed = chips.map((chip) => {
    const seg = segments.find((s) => s.chip && s.textStart === chip.start && s.textEnd === chip.end);
    return seg ? { ...chip, from: seg.docStart, to: seg.docStart + 1, node: true } : { ...chip, from: docAt(chip.start, false), to: docAt(chip.end, true), node: false };
  });
  return { type: 'text', text, chips, start, placed };
}

export const isListNode = (node: ProseNode) => node.type.name === 'bullet_list' || node.type.name === 'ordered_list';
export const isListItem = (node: ProseNode) => node.type.name === 'list_item';

/** The totals shape of the list item at `pos`; its lines are DocLines. */
export function totalsItemAt(item: ProseNode, pos: number): TotalsItem {
  const blocks: TotalsItem['blocks'] = [];
  item.forEach((child, offset) => {
    const at = pos + 1 + offset;
    if (child.isTextblock) blocks.push(lineOf(child, at + 1));
    else if (isListNode(child)) {
      const items: TotalsItem[] = [];
      child.forEach((row, rowOffset) => items.push(totalsItemAt(row, at + 1 + rowOffset)));
      blocks.push({ type: 'list', items } satisfies NestedList);
    }
  });
  return { blocks };
}

/** The first text block of a list item with its position, if the item opens with one. */
export function firstLineOf(item: ProseNode, pos: number): DocLine | null {
  const first = item.firstChild;
  return first?.isTextblock ? lineOf(first, pos + 2) : null;
}

/** Positions of the list items that hold `pos`, innermost first. */
export function listItemsAround(doc: ProseNode, pos: number): number[] {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  const out: number[] = [];
  for (let d = $pos.depth; d > 0; d--) if (isListItem($pos.node(d))) out.push($pos.before(d));
  return out;
}

/** The ranges a set of transactions changed, in the document they produced. */
export function changedRanges(transactions: readonly Transaction[]): Array<[number, number]> {
  let ranges: Array<[number, number]> = [];
  for (const tr of transactions) {
    for (const map of tr.mapping.maps) {
      ranges = ranges.map(([a, b]) => [map.map(a, -1), map.map(b, 1)]);
      map.forEach((_oldStart, _oldEnd, newStart, newEnd) => ranges.push([newStart, newEnd]));
    }
  }
  return ranges;
}

/** The list items around the changed ranges and all their ancestors, each once, deepest first. */
export function itemsAroundChanges(state: EditorState, transactions: readonly Transaction[]): number[] {
  const found = new Set<number>();
  for (const [a, b] of changedRanges(transactions)) {
    for (const pos of [a, b]) for (const item of listItemsAround(state.doc, pos)) found.add(item);
  }
  return [...found].sort((x, y) => state.doc.resolve(y).depth - state.doc.resolve(x).depth);
}

/** The text block that holds `pos`, with its content's start. */
export function lineAround(doc: ProseNode, pos: number): { block: ProseNode; start: number } | null {
  const $pos = doc.resolve(pos);
  for (let d = $pos.depth; d >= 0; d--) {
    const node = $pos.node(d);
    if (node.isTextblock) return { block: node, start: $pos.start(d) };
  }
  return null;
}

/** The list item whose first paragraph is the text block starting at `start`, if it is one. */
export function itemOfLine(doc: ProseNode, start: number): { item: ProseNode; pos: number } | null {
  const $pos = doc.resolve(start);
  if ($pos.depth < 2) return null;
  const item = $pos.node($pos.depth - 1);
  if (!isListItem(item) || $pos.index($pos.depth - 1) !== 0) return null;
  return { item, pos: $pos.before($pos.depth - 1) };
}

/** Writes chip contents back: chip nodes get the new attribute, chip text is replaced; last range first. */
export function writeContents(tr: Transaction, updates: Array<{ chip: PlacedChip; content: string }>): Transaction {
  for (const { chip, content } of [...updates].sort((a, b) => b.chip.from - a.chip.from)) {
    if (chip.node) {
      const node = tr.doc.nodeAt(chip.from);
      if (node) tr.setNodeMarkup(chip.from, undefined, { ...node.attrs, content });
    } else tr.insertText(writeChip(chip.kind as ChipKind, content), chip.from, chip.to);
  }
  return tr;
}
