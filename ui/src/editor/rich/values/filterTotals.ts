// Totals under a branch filter: a "=sum" or "=tsum" whose list holds values that a filter hides is preceded by the
// total of the visible values, "▾ Σ " total " ⁄ ".
import type { EditorState } from '@milkdown/kit/prose/state';
import { hiddenRows } from '../../filters';
import { branches, filteringKey } from '../filtering';
import { formatNumber } from '../../../values/numbers';
import { formatDuration } from '../../../values/durations';
import { linesBelow, lineMinutes, lineNumbers } from '../../../values/totals';
import type { PlanKind } from '../../../values/plan';
import { itemOfLine, totalsItemAt, type DocLine } from './lines';
import type { ChipSurroundings } from './views';

type Rows = ReturnType<typeof branches>[number]['placed'];

/** The document ranges of the rows the active branch filters hide. */
export function hiddenRanges(state: EditorState): Array<[number, number]> {
  const filters = filteringKey.getState(state);
  if (!filters?.enabled || filters.filters.size === 0) return [];
  const out: Array<[number, number]> = [];
  for (const branch of branches(state.doc)) {
    const filter = filters.filters.get(branch.key);
    if (!filter) continue;
    const rowAt = (path: number[]) => {
      let list: Rows = branch.placed;
      let row: Rows[number] | undefined;
      for (const i of path) {
        row = list[i];
        list = row?.children ?? [];
      }
      return row;
    };
    const keep = (path: number[]) => {
      const row = rowAt(path);
      return !!row && (filters.kept ?? []).some((at) => at >= row.pos && at < row.pos + row.node.nodeSize);
    };
    for (const path of hiddenRows(branch.rows, filter, keep)) {
      const row = rowAt(path);
      if (row) out.push([row.pos, row.pos + row.node.nodeSize]);
    }
  }
  return out;
}

/** The visible total of a list item's values while a filter hides some of them; null when none is hidden. */
export function visibleTotal(state: EditorState, line: DocLine, kind: PlanKind, hidden: ReadonlyArray<[number, number]>): number | null {
  if (hidden.length === 0) return null;
  const at = itemOfLine(state.doc, line.start);
  if (!at) return null;
  const value = (l: DocLine) => (kind === 'num' ? lineNumbers(l.chips) : lineMinutes(l.chips));
  const leaf = kind === 'num' ? ['num'] : ['tnum', 'when'];
  let total = 0;
  let anyHidden = false;
  for (const below of linesBelow(totalsItemAt(at.item, at.pos)) as DocLine[]) {
    const isHidden = hidden.some(([a, b]) => below.start >= a && below.start < b);
    if (!isHidden) total += value(below);
    else if (below.chips.some((c) => leaf.includes(c.kind))) anyHidden = true;
  }
  return anyHidden ? total : null;
}

/** The prefix nodes of a total chip: "▾ Σ " visible total " ⁄ ", or nothing. */
export function filterTotalPrefix(around: ChipSurroundings | null, kind: PlanKind): Node[] {
  if (!around) return [];
  const total = visibleTotal(around.state, around.line, kind, around.hidden);
  if (total === null) return [];
  const span = document.createElement('span');
  span.className = 'kvl-chip-visible-total';
  span.textContent = `▾ Σ ${kind === 'num' ? formatNumber(total) : formatDuration(total)} ⁄ `;
  return [span];
}
