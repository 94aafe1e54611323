// Totals and added-up plans of list items.
//
// A list item is a sequence of blocks: text blocks (its first paragraph first) and nested lists. The total of an
// item's "=sum" is the sum of the "+num" values of every text block inside the first list nested in the item, at any
// depth; "=tsum" adds the "+tnum" values of each such line, or, for a line without "+tnum", the lengths of its closed
// "!when" windows. Totals are never added again, so a nested "=sum" counts nothing itself. An added-up plan ("=plan[=…]")
// stands for the plans below its line (see addUpPlans). The editor maps its document onto this shape, recomputes the
// items around a change and their ancestors, and writes the updates back in one change of its own.

import type { List, ListItem } from 'mdast';
import { scanChips, type Chip } from '../chips/grammar';
import { liftChips, textWithChips } from '../chips/markdown';
import { formatDuration, parseDuration } from './durations';
import { formatNumber, parseNumber } from './numbers';
import { addUpPlans, parsePlan, writePlan, type PlanKind, type PlanPart } from './plan';
import { parseWhen, windowLength } from './when';

export interface TextLine {
  type: 'text';
  text: string;
  chips: Chip[];
}

export interface NestedList {
  type: 'list';
  items: TotalsItem[];
}

export interface TotalsItem {
  blocks: Array<TextLine | NestedList>;
}

export function textLine(text: string): TextLine {
  return { type: 'text', text, chips: scanChips(text) };
}

/** Sum of the "+num" values of a line. */
export function lineNumbers(chips: readonly Chip[]): number {
  return chips.filter((c) => c.kind === 'num').reduce((a, c) => a + parseNumber(c.content)!, 0);
}

/** Minutes of a line: its "+tnum" values, or without any, the lengths of its closed "!when" windows. */
export function lineMinutes(chips: readonly Chip[]): number {
  const tnums = chips.filter((c) => c.kind === 'tnum');
  if (tnums.length > 0) return tnums.reduce((a, c) => a + parseDuration(c.content)!, 0);
  return chips
    .filter((c) => c.kind === 'when')
    .reduce((a, c) => a + (windowLength(parseWhen(c.content)!) ?? 0), 0);
}

function firstLine(item: TotalsItem): TextLine | null {
  return item.blocks[0]?.type === 'text' ? item.blocks[0] : null;
}

function firstList(item: TotalsItem): NestedList | null {
  return item.blocks.find((b): b is NestedList => b.type === 'list') ?? null;
}

function* linesOf(list: NestedList): Generator<TextLine> {
  for (const item of list.items) {
    for (const block of item.blocks) {
      if (block.type === 'text') yield block;
      else yield* linesOf(block);
    }
  }
}

/** The lines below an item: every text block of its first nested list, at any depth. */
export function linesBelow(item: TotalsItem): TextLine[] {
  const list = firstList(item);
  return list ? [...linesOf(list)] : [];
}

export interface ChipUpdate {
  line: TextLine;
  chip: Chip;
  content: string;
}

/** The totals of one item whose stored value differs from the sum below it. */
export function totalUpdates(item: TotalsItem): ChipUpdate[] {
  const line = firstLine(item);
  if (!line || !line.chips.some((c) => c.kind === 'sum' || c.kind === 'tsum')) return [];
  const below = linesBelow(item);
  const updates: ChipUpdate[] = [];
  for (const chip of line.chips) {
    if (chip.kind === 'sum') {
      const total = below.reduce((a, l) => a + lineNumbers(l.chips), 0);
      if (parseNumber(chip.content) !== total) updates.push({ line, chip, content: formatNumber(total) });
    } else if (chip.kind === 'tsum') {
      const total = below.reduce((a, l) => a + lineMinutes(l.chips), 0);
      if (formatDuration(total) !== formatDuration(parseDuration(chip.content)!)) {
        updates.push({ line, chip, content: formatDuration(total) });
      }
    }
  }
  return updates;
}

const MEASURES: Record<PlanKind, ['sum' | 'tsum', 'num' | 'tnum']> = { num: ['sum', 'num'], dur: ['tsum', 'tnum'] };

/** The first chip a line is measured by for a kind: its total, else its first leaf value. */
export function lineMeasureChip(chips: readonly Chip[], kind: PlanKind): Chip | null {
  const [total, leaf] = MEASURES[kind];
  return chips.find((c) => c.kind === total) ?? chips.find((c) => c.kind === leaf) ?? null;
}

export function lineMeasure(chips: readonly Chip[], kind: PlanKind): number | null {
  const chip = lineMeasureChip(chips, kind);
  if (!chip) return null;
  return kind === 'num' ? parseNumber(chip.content) : parseDuration(chip.content);
}

/** The kind of the first counting or totalling chip on a line. */
export function lineKind(chips: readonly Chip[]): PlanKind | null {
  const first = chips.find((c) => ['sum', 'num', 'tsum', 'tnum'].includes(c.kind));
  if (!first) return null;
  return first.kind === 'sum' || first.kind === 'num' ? 'num' : 'dur';
}

/** The added-up plan of an item with its parts. */
export function addedUpPlanOf(item: TotalsItem): ReturnType<typeof addUpPlans> {
  const parts: PlanPart[] = [];
  for (const line of linesBelow(item)) {
    for (const chip of line.chips) {
      if (chip.kind !== 'plan') continue;
      const parsed = parsePlan(chip.content);
      if (parsed.ok) parts.push({ label: line.text, plan: parsed.plan });
    }
  }
  return addUpPlans(lineKind(firstLine(item)?.chips ?? []), parts);
}

/** The added-up plan chips of one item whose written form differs from the plans below. */
export function addedUpPlanUpdates(item: TotalsItem): ChipUpdate[] {
  const line = firstLine(item);
  const chips = line?.chips.filter((c) => c.kind === 'plan' && c.content.startsWith('=')) ?? [];
  if (chips.length === 0) return [];
  const written = writePlan(addedUpPlanOf(item).plan);
  return chips.filter((c) => c.content !== written).map((chip) => ({ line: line!, chip, content: written }));
}

/** Every item of a tree, parents after their children, so inner totals settle first. */
export function* itemsInnerFirst(items: readonly TotalsItem[]): Generator<TotalsItem> {
  for (const item of items) {
    for (const block of item.blocks) if (block.type === 'list') yield* itemsInnerFirst(block.items);
    yield item;
  }
}

/** The items of a Markdown list, chips lifted from its text (a text block's text is its plain text). */
export function itemsOfMarkdownList(list: List): TotalsItem[] {
  return list.children.map((item: ListItem) => ({
    blocks: item.children.flatMap((block): Array<TextLine | NestedList> => {
      if (block.type === 'list') return [{ type: 'list', items: itemsOfMarkdownList(block) }];
      if (block.type === 'paragraph' || block.type === 'heading') {
        return [{ type: 'text', ...textWithChips(liftChips(structuredClone(block))) }];
      }
      return [];
    }),
  }));
}
