// Which rows of the tree are in the page. Only the rows in view, and a margin above and below them, are rendered;
// the rest of the list is empty space of the height they would take, so that the scroll bar and the scroll position
// stay those of the whole list. Every row's height follows from what it shows: its title line, and in search mode
// its hit lines, each of a fixed height that the style sheet gives them (see notes.css).
export const kLineHeight = 24;
export const kHitHeight = 20;
// The rows rendered beyond each edge of the view: enough that a fast scroll never shows empty space.
export const kMarginRows = 20;

// The number of hit lines under a row: none, the one hit, or the toggle and, when open, every hit.
export function hitLines(hits: number, open: boolean): number {
  if (hits === 0) return 0;
  if (hits === 1) return 1;
  return open ? hits + 1 : 1;
}

// The top of every row and, last, the height of them all.
export function rowOffsets(heights: Iterable<number>): number[] {
  const offsets = [0];
  let top = 0;
  for (const h of heights) offsets.push((top += h));
  return offsets;
}

// The first index i with offsets[i] > y (offsets.length when none).
function firstAbove(offsets: readonly number[], y: number): number {
  let lo = 0;
  let hi = offsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (offsets[mid] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

export interface RowWindow {
  // The rendered rows are [start, end).
  start: number;
  end: number;
  // The empty space above the first rendered row, and the height of the whole list.
  top: number;
  total: number;
}

// The rows that meet the view [scrollTop, scrollTop + viewHeight] with `margin` rows on either side. `keep` is a
// row that must stay rendered (the one being dragged): the window stretches to take it in.
export function rowWindow(
  offsets: readonly number[],
  scrollTop: number,
  viewHeight: number,
  margin = kMarginRows,
  keep: number | null = null,
): RowWindow {
  const count = offsets.length - 1;
  const total = offsets[count] ?? 0;
  const from = Math.min(Math.max(scrollTop, 0), Math.max(total - viewHeight, 0));
  let start = Math.max(firstAbove(offsets, from) - 1 - margin, 0);
  let end = Math.min(firstAbove(offsets, from + Math.max(viewHeight, 0)) + margin, count);
  if (keep !== null && keep >= 0 && keep < count) {
    start = Math.min(start, keep);
    end = Math.max(end, keep + 1);
  }
  if (end < start) end = start;
  return { start, end, top: offsets[start] ?? 0, total };
}
