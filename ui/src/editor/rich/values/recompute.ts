// Stored values the editor keeps up to date after an edit: the totals and added-up plans of the list items around the
// change and of their ancestors, and the status chips of a checklist item whose box was just ticked. Each runs as
// one further change after the edit; loading a note changes nothing.
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { addedUpPlanUpdates, totalUpdates, type ChipUpdate } from '../../../values/totals';
import { firstLineOf, itemsAroundChanges, totalsItemAt, writeContents, type DocLine, type PlacedChip } from './lines';

export const recomputeKey = new PluginKey('kvl-values-recompute');

function placedOf(update: ChipUpdate): PlacedChip {
  const line = update.line as DocLine;
  return line.placed[line.chips.indexOf(update.chip)];
}

/** The totals and added-up plans to rewrite after `transactions`. */
export function valueUpdates(state: EditorState, transactions: readonly Transaction[]): Array<{ chip: PlacedChip; content: string }> {
  const out: Array<{ chip: PlacedChip; content: string }> = [];
  for (const pos of itemsAroundChanges(state, transactions)) {
    const node = state.doc.nodeAt(pos);
    if (!node) continue;
    const item = totalsItemAt(node, pos);
    for (const update of [...totalUpdates(item), ...addedUpPlanUpdates(item)]) out.push({ chip: placedOf(update), content: update.content });
  }
  return out;
}

/** Removes the status chips of a line, each with one neighbouring space. */
export function removeStatusChips(tr: Transaction, line: DocLine, which: (chip: PlacedChip) => boolean = () => true): Transaction {
  for (const chip of [...line.placed].reverse()) {
    if (chip.kind !== 'status' || !which(chip)) continue;
    // The space before the chip when the text before ends in one, else the space after it.
    let { from, to } = chip;
    if (line.text[chip.start - 1] === ' ') from -= 1;
    else if (line.text[chip.end] === ' ') to += 1;
    tr.delete(tr.mapping.map(from), tr.mapping.map(to));
  }
  return tr;
}

// List items whose box went from open to ticked in these transactions.
function newlyTicked(old: EditorState, state: EditorState, transactions: readonly Transaction[]): number[] {
  const out: number[] = [];
  const seen = new Set<number>();
  for (const pos of itemsAroundChanges(state, transactions)) {
    if (seen.has(pos)) continue;
    seen.add(pos);
    const node = state.doc.nodeAt(pos);
    if (node?.attrs.checked !== true) continue;
    let before = pos;
    for (const tr of [...transactions].reverse()) before = tr.mapping.invert().map(before);
    const was = old.doc.nodeAt(before);
    if (was?.type === node.type && was.attrs.checked === false) out.push(pos);
  }
  return out.sort((a, b) => b - a);
}

export function recomputePlugin(): Plugin {
  return new Plugin({
    key: recomputeKey,
    appendTransaction(transactions, old, state) {
      if (!transactions.some((tr) => tr.docChanged) || transactions.every((tr) => tr.getMeta(recomputeKey))) return null;
      const tr = state.tr;
      for (const pos of newlyTicked(old, state, transactions)) {
        const line = firstLineOf(state.doc.nodeAt(pos)!, pos);
        if (line?.placed.some((c) => c.kind === 'status')) removeStatusChips(tr, line);
      }
      if (tr.docChanged) return tr.setMeta(recomputeKey, true);
      const updates = valueUpdates(state, transactions);
      if (updates.length === 0) return null;
      return writeContents(tr, updates).setMeta(recomputeKey, true);
    },
  });
}
