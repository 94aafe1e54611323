// Line comparison of a snapshot with the current text.
//
// Lines are matched greedily: each snapshot line, in order, takes the first current line with the same text at or
// after a cursor, which then moves past it. A run of unmatched snapshot lines between two matches is "modified" when
// the current text has lines in that gap (the k-th line of the run is compared with the k-th line of the gap), else
// "snapshot-only". Characters are compared by grapheme clusters with a longest-common-subsequence table, or, when
// (a + 1) × (b + 1) would pass 250,000 cells, by the common prefix and suffix alone.

export const MAX_LCS_CELLS = 250_000;

export type Piece = { type: 'same'; text: string } | { type: 'changed'; text: string } | { type: 'inserted' };

export interface DiffLine {
  text: string;
  kind: 'same' | 'snapshotOnly' | 'modified';
  /** Marks of a modified line (absent for the others). */
  pieces?: Piece[];
}

export interface SnapshotDiff {
  lines: DiffLine[];
  hasSnapshotOnly: boolean;
  hasModified: boolean;
  /** Current lines that no snapshot line matched. */
  currentOnly: number;
}

const segmenter =
  typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

export function graphemes(text: string): string[] {
  return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text);
}

function push(pieces: Piece[], piece: Piece): void {
  const last = pieces[pieces.length - 1];
  if (last && last.type === piece.type) {
    if (last.type !== 'inserted') last.text += (piece as { text: string }).text;
    return;
  }
  pieces.push(piece.type === 'inserted' ? piece : { ...piece });
}

function finish(pieces: Piece[]): Piece[] {
  return pieces.some((p) => p.type === 'changed') ? pieces.filter((p) => p.type !== 'inserted') : pieces;
}

/** Marks the clusters of a snapshot line against the current line it is paired with. */
export function compareLine(snapshot: string, current: string): Piece[] {
  if (snapshot === current) return snapshot === '' ? [] : [{ type: 'same', text: snapshot }];
  const a = graphemes(snapshot);
  const b = graphemes(current);
  const pieces: Piece[] = [];
  if ((a.length + 1) * (b.length + 1) > MAX_LCS_CELLS) {
    let p = 0;
    while (p < a.length && p < b.length && a[p] === b[p]) p++;
    let s = 0;
    while (s < a.length - p && s < b.length - p && a[a.length - 1 - s] === b[b.length - 1 - s]) s++;
    if (p > 0) push(pieces, { type: 'same', text: a.slice(0, p).join('') });
    if (a.length - s > p) push(pieces, { type: 'changed', text: a.slice(p, a.length - s).join('') });
    else if (b.length - s > p) push(pieces, { type: 'inserted' });
    if (s > 0) push(pieces, { type: 'same', text: a.slice(a.length - s).join('') });
    return finish(pieces);
  }
  // lcs[i * w + j]: length of the longest common subsequence of a[i..] and b[j..].
  const w = b.length + 1;
  const lcs = new Uint32Array((a.length + 1) * w);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lcs[i * w + j] = a[i] === b[j] ? lcs[(i + 1) * w + j + 1] + 1 : Math.max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      push(pieces, { type: 'same', text: a[i] });
      i++;
      j++;
    } else if (i < a.length && (j >= b.length || lcs[(i + 1) * w + j] >= lcs[i * w + j + 1])) {
      push(pieces, { type: 'changed', text: a[i] });
      i++;
    } else {
      push(pieces, { type: 'inserted' });
      j++;
    }
  }
  return finish(pieces);
}

function firstAtOrAfter(list: readonly number[], cursor: number): number | undefined {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < cursor) lo = mid + 1;
    else hi = mid;
  }
  return list[lo];
}

export function diffSnapshot(snapshotText: string, currentText: string): SnapshotDiff {
  const snap = snapshotText.split('\n');
  const cur = currentText.split('\n');
  const positions = new Map<string, number[]>();
  cur.forEach((line, n) => {
    const list = positions.get(line);
    if (list) list.push(n);
    else positions.set(line, [n]);
  });

  // match[k]: the current line the k-th snapshot line matched, or -1.
  const match: number[] = [];
  let cursor = 0;
  for (const line of snap) {
    const at = firstAtOrAfter(positions.get(line) ?? [], cursor);
    if (at === undefined) match.push(-1);
    else {
      match.push(at);
      cursor = at + 1;
    }
  }

  const lines: DiffLine[] = [];
  let previous = -1;
  for (let k = 0; k < snap.length; ) {
    if (match[k] >= 0) {
      lines.push({ text: snap[k], kind: 'same' });
      previous = match[k];
      k++;
      continue;
    }
    let end = k;
    while (end < snap.length && match[end] < 0) end++;
    const next = end < snap.length ? match[end] : cur.length;
    const modified = next > previous + 1;
    for (let r = 0; k + r < end; r++) {
      const text = snap[k + r];
      if (!modified) {
        lines.push({ text, kind: 'snapshotOnly' });
        continue;
      }
      const partner = previous + 1 + r;
      const pieces = partner < next ? compareLine(text, cur[partner]) : text === '' ? [] : [{ type: 'changed' as const, text }];
      lines.push({ text, kind: 'modified', pieces });
    }
    k = end;
  }
  const matched = match.filter((m) => m >= 0).length;
  return {
    lines,
    hasSnapshotOnly: lines.some((l) => l.kind === 'snapshotOnly'),
    hasModified: lines.some((l) => l.kind === 'modified'),
    currentOnly: Math.max(0, cur.length - matched),
  };
}
