// Chip text that enters the document (typed, inserted by an action, pasted) becomes chip nodes. Only the text blocks
// a change touches are scanned, and only chips overlapping a changed range are made, so the cursor right after a
// finished chip ends up after the new node. Code blocks and text with an inline-code mark are never scanned.
import type { Mark, Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { Mapping } from '@milkdown/kit/prose/transform';
import { scanChips, type ChipKind } from '../../../chips/grammar';
import { CHIP_NODE } from './bridge';

interface Found {
  from: number;
  to: number;
  kind: ChipKind;
  content: string;
  marks: readonly Mark[];
}

interface Run {
  text: string;
  // Document position of each text node's start in the run, with its offset into `text`.
  pieces: Array<{ at: number; pos: number; marks: readonly Mark[] }>;
}

// Runs of text not marked as code, split by any other inline node.
function runsOf(block: Node, start: number): Run[] {
  const runs: Run[] = [];
  let run: Run | null = null;
  block.forEach((child, offset) => {
    if (!child.isText || child.marks.some((m) => m.type.spec.code)) {
      run = null;
      return;
    }
    if (!run) {
      run = { text: '', pieces: [] };
      runs.push(run);
    }
    run.pieces.push({ at: run.text.length, pos: start + offset, marks: child.marks });
    run.text += child.text!;
  });
  return runs;
}

function positionIn(run: Run, offset: number): { pos: number; marks: readonly Mark[] } {
  let piece = run.pieces[0];
  for (const p of run.pieces) if (p.at <= offset) piece = p;
  return { pos: piece.pos + offset - piece.at, marks: piece.marks };
}

/** The chips written as text in the text blocks between `from` and `to` that overlap that range. */
export function chipTextIn(doc: Node, from: number, to: number): Found[] {
  const found: Found[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.spec.code) return false;
    if (!node.isTextblock) return true;
    if (!/[#@!+=][a-z]+\[/.test(node.textBetween(0, node.content.size, '', ''))) return false;
    for (const run of runsOf(node, pos + 1)) {
      for (const chip of scanChips(run.text)) {
        const start = positionIn(run, chip.start);
        const end = start.pos + (chip.end - chip.start);
        if (start.pos <= to && end >= from) found.push({ from: start.pos, to: end, kind: chip.kind, content: chip.content, marks: start.marks });
      }
    }
    return false;
  });
  return found;
}

// Ranges of the final document that the transactions changed.
function changedRanges(trs: readonly Transaction[], size: number): Array<[number, number]> {
  const mapping = new Mapping();
  for (const tr of trs) mapping.appendMapping(tr.mapping);
  const ranges: Array<[number, number]> = [];
  mapping.maps.forEach((map, i) => {
    map.forEach((_a, _b, start, end) => {
      const rest = mapping.slice(i + 1);
      ranges.push([Math.min(rest.map(start, -1), size), Math.min(rest.map(end, 1), size)]);
    });
  });
  return ranges;
}

export const chipConvertKey = new PluginKey('kvl-chip-convert');

export function chipConvertPlugin(): Plugin {
  return new Plugin({
    key: chipConvertKey,
    appendTransaction(trs, _old, state) {
      if (!trs.some((tr) => tr.docChanged)) return null;
      const seen = new Set<number>();
      const found: Found[] = [];
      for (const [from, to] of changedRanges(trs, state.doc.content.size)) {
        for (const chip of chipTextIn(state.doc, from, to)) {
          if (seen.has(chip.from)) continue;
          seen.add(chip.from);
          found.push(chip);
        }
      }
      if (found.length === 0) return null;
      found.sort((a, b) => b.from - a.from);
      const tr = state.tr;
      for (const chip of found) {
        const type = state.schema.nodes[CHIP_NODE[chip.kind]];
        const $from = state.doc.resolve(chip.from);
        if (!type || !$from.parent.type.contentMatch.matchType(type)) continue;
        tr.replaceWith(chip.from, chip.to, type.create({ content: chip.content }, null, chip.marks));
      }
      return tr.docChanged ? tr : null;
    },
  });
}
