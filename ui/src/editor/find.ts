// Find and replace on plain text: case-insensitive, overlapping matches; the current match is the first at or after
// the cursor; replace all works from the last match to the first so earlier offsets stay valid.
export interface FindMatch {
  from: number;
  to: number;
}

export interface FindTarget {
  matches(query: string): FindMatch[];
  cursor(): number;
  select(match: FindMatch): void;
  // Replaces the given matches (sorted, not overlapping) in one change.
  replace(matches: readonly FindMatch[], text: string): void;
}

const fold = (text: string) => {
  const lower = text.toLowerCase();
  return lower.length === text.length ? lower : text;
};

/** Every start of `query` in `text`, overlaps included. */
export function findAll(text: string, query: string, offset = 0): FindMatch[] {
  if (query === '') return [];
  const hay = fold(text);
  const needle = fold(query);
  const out: FindMatch[] = [];
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) {
    out.push({ from: offset + at, to: offset + at + needle.length });
  }
  return out;
}

export function currentIndex(matches: readonly FindMatch[], cursor: number): number {
  if (matches.length === 0) return -1;
  const at = matches.findIndex((m) => m.from >= cursor);
  return at < 0 ? 0 : at;
}

export const step = (index: number, by: number, total: number) => (total === 0 ? -1 : (index + by + total) % total);

/** The matches that replace all changes: overlapping ones are skipped, working from the last to the first. */
export function replaceAllSet(matches: readonly FindMatch[]): FindMatch[] {
  const kept: FindMatch[] = [];
  for (let i = matches.length - 1; i >= 0; i--) {
    const m = matches[i];
    if (kept.length === 0 || m.to <= kept[kept.length - 1].from) kept.push(m);
  }
  return kept.reverse();
}

/** The query a selection gives the find bar when it opens: at most 200 characters, no line break. */
export function queryFromSelection(text: string): string | null {
  if (text === '' || text.length > 200 || /[\r\n]/.test(text)) return null;
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}
