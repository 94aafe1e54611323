// Search steps: an ordered list of filters applied to the note list, each passing or dropping every note, and the
// hits (lines) each passing note shows.
import type { NoteEntry } from '../notes/store';
import { cleanLine, longestPieceBetweenChips } from './clean';

export type TermScope = 'full' | 'title' | 'content' | 'hits';

export type SearchStep =
  | { kind: 'term'; scope: TermScope; term: string }
  | { kind: 'recents'; days: number }
  | { kind: 'action_points_unchecked' }
  | { kind: 'conflicts' }
  | { kind: 'deadline'; mode: 'upcoming'; days: number }
  | { kind: 'deadline'; mode: 'overdue' };

export interface SearchHit {
  // The line as shown (the title for a title hit).
  text: string;
  // The line's start in the content, or -1 for a title hit.
  index: number;
  length: number;
  matchText: string;
  // How many matches of the match text come before this one in the content.
  occurrence: number;
}

export interface SearchContext {
  now: number;
  conflicts: ReadonlySet<string>;
}

const kDayMs = 86_400_000;

// What a step's chip in the trail says.
export function stepLabel(step: SearchStep): string {
  switch (step.kind) {
    case 'term':
      return `${{ full: 'F', title: 'T', content: 'C', hits: 'H' }[step.scope]}:${step.term}`;
    case 'recents':
      return `R${step.days}`;
    case 'deadline':
      return step.mode === 'overdue' ? 'D:overdue' : `D${step.days}`;
    case 'conflicts':
      return '⚠';
    case 'action_points_unchecked':
      return '✓';
  }
}

// The scope the term field offers after the step list changed: "full" for an empty list, "hits" otherwise.
export function scopeAfterChange(steps: readonly SearchStep[]): TermScope {
  return steps.length === 0 ? 'full' : 'hits';
}

// A term step from the typed text; null for a blank term or a hits step with nothing to narrow.
export function termStep(typed: string, scope: TermScope, steps: readonly SearchStep[]): SearchStep | null {
  const term = typed.trim();
  if (term === '' || (scope === 'hits' && steps.length === 0)) return null;
  return { kind: 'term', scope, term };
}

// Timestamps without a zone are UTC; a space may stand for the "T".
export function parseUtc(text: string): number {
  let t = text.trim().replace(' ', 'T');
  if (!/(Z|[+-]\d\d:?\d\d)$/i.test(t)) t += 'Z';
  return Date.parse(t);
}

const kUncheckedTask = /^[ \t]*[-*] \[ \]/;
const kStatusChip = /!status\\?\[[^\]]+\]/;
const kDeadlineChip = /!deadline\\?\[([^\]]+)\]/g;

function isUncheckedTask(line: string): boolean {
  return kUncheckedTask.test(line) && !kStatusChip.test(line);
}

interface Prepared {
  updatedAt: string;
  title: string;
  content: string;
  lowerTitle: string;
  lowerContent: string;
  unchecked: boolean;
}

// Lower-cased texts and the task flag, computed once per note and kept while the note is unchanged.
const prepared = new Map<string, Prepared>();

function prepare(note: NoteEntry): Prepared {
  const cached = prepared.get(note.id);
  if (cached && cached.updatedAt === note.updated_at && cached.title === note.title && cached.content === note.content) {
    return cached;
  }
  const fresh: Prepared = {
    updatedAt: note.updated_at,
    title: note.title,
    content: note.content,
    lowerTitle: note.title.toLowerCase(),
    lowerContent: note.content.toLowerCase(),
    unchecked: note.content.split('\n').some(isUncheckedTask),
  };
  prepared.set(note.id, fresh);
  return fresh;
}

interface Line {
  text: string;
  start: number;
}

function lines(content: string): Line[] {
  const out: Line[] = [];
  let start = 0;
  for (const text of content.split('\n')) {
    out.push({ text, start });
    start += text.length + 1;
  }
  return out;
}

// Non-overlapping, case-insensitive matches of a lower-cased needle in a text.
function countMatches(text: string, lowerNeedle: string): number {
  if (lowerNeedle === '') return 0;
  const hay = text.toLowerCase();
  let n = 0;
  for (let at = hay.indexOf(lowerNeedle); at >= 0; at = hay.indexOf(lowerNeedle, at + lowerNeedle.length)) n++;
  return n;
}

// One hit per line holding the term, its occurrence counting every earlier match, several on a line included.
function contentHits(content: string, term: string): SearchHit[] {
  const lower = term.toLowerCase();
  const hits: SearchHit[] = [];
  let before = 0;
  for (const line of lines(content)) {
    const n = countMatches(line.text, lower);
    if (n === 0) continue;
    hits.push({ text: cleanLine(line.text), index: line.start, length: line.text.length, matchText: term, occurrence: before });
    before += n;
  }
  return hits;
}

function taskHits(content: string): SearchHit[] {
  const hits: SearchHit[] = [];
  for (const line of lines(content)) {
    if (!isUncheckedTask(line.text)) continue;
    const cleaned = cleanLine(line.text);
    const matchText = longestPieceBetweenChips(cleaned) ?? (cleaned || '[ ]');
    hits.push({
      text: cleaned || line.text.trim(),
      index: line.start,
      length: line.text.length,
      matchText,
      occurrence: countMatches(content.slice(0, line.start), matchText.toLowerCase()),
    });
  }
  return hits;
}

// A deadline value as local time: YYYY, YYYY-MM, YYYY-MM-DD or YYYY-MM-DDTHH:MM; null for anything else.
export function deadlineTime(value: string): number | null {
  const m = /^(\d{4})(?:-(\d{2})(?:-(\d{2})(?:T(\d{2}):(\d{2}))?)?)?$/.exec(value.trim());
  if (!m) return null;
  const [year, month, day, hour, minute] = [m[1], m[2] ?? '1', m[3] ?? '1', m[4] ?? '0', m[5] ?? '0'].map(Number);
  const date = new Date(year, month - 1, day, hour, minute);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  if (hour > 23 || minute > 59) return null;
  return date.getTime();
}

function deadlineHits(content: string, step: Extract<SearchStep, { kind: 'deadline' }>, now: number): SearchHit[] {
  const hits: SearchHit[] = [];
  for (const line of lines(content)) {
    for (const chip of line.text.matchAll(kDeadlineChip)) {
      const time = deadlineTime(chip[1]);
      if (time === null) continue;
      const d = (time - now) / kDayMs;
      const accepted = step.mode === 'overdue' ? d < 0 : d >= 0 && d <= step.days;
      if (!accepted) continue;
      hits.push({ text: cleanLine(line.text), index: line.start, length: line.text.length, matchText: chip[1], occurrence: 0 });
      break;
    }
  }
  return hits;
}

// Applies one step to one note: the note's new hits, or null when it fails.
function applyStep(note: NoteEntry, p: Prepared, step: SearchStep, hits: SearchHit[], ctx: SearchContext): SearchHit[] | null {
  switch (step.kind) {
    case 'recents':
      return parseUtc(note.updated_at) >= ctx.now - step.days * kDayMs ? hits : null;
    case 'conflicts':
      return ctx.conflicts.has(note.id) ? hits : null;
    case 'action_points_unchecked':
      return p.unchecked ? taskHits(note.content) : null;
    case 'deadline': {
      if (!p.lowerContent.includes('!deadline')) return null;
      const found = deadlineHits(note.content, step, ctx.now);
      return found.length > 0 ? found : null;
    }
    case 'term': {
      const lower = step.term.toLowerCase();
      if (step.scope === 'hits') {
        if (!p.lowerContent.includes(lower)) return null;
        const named = new Set(hits.filter((h) => h.index >= 0).map((h) => h.index));
        const kept = contentHits(note.content, step.term).filter((h) => named.has(h.index));
        return kept.length > 0 ? kept : null;
      }
      const inTitle = step.scope !== 'content' && p.lowerTitle.includes(lower);
      const inContent = step.scope !== 'title' && p.lowerContent.includes(lower);
      if (!inTitle && !inContent) return null;
      const out: SearchHit[] = [];
      if (inTitle) out.push({ text: note.title, index: -1, length: note.title.length, matchText: step.term, occurrence: 0 });
      if (inContent) out.push(...contentHits(note.content, step.term));
      return out;
    }
  }
}

// The notes that pass every step, with their hits (the title hit first, then by line start).
export function evaluateSteps(
  entries: readonly NoteEntry[],
  steps: readonly SearchStep[],
  ctx: SearchContext,
): Map<string, SearchHit[]> {
  const out = new Map<string, SearchHit[]>();
  for (const note of entries) {
    const p = prepare(note);
    let hits: SearchHit[] | null = [];
    for (const step of steps) {
      hits = applyStep(note, p, step, hits, ctx);
      if (hits === null) break;
    }
    if (hits !== null) out.set(note.id, [...hits].sort((a, b) => a.index - b.index));
  }
  return out;
}

// The ids the tree shows in search mode: the passing notes and all their ancestors (the ancestors shown expanded).
export function visibleInSearch(
  byId: (id: string) => NoteEntry | undefined,
  passing: Iterable<string>,
): { visible: Set<string>; ancestors: Set<string> } {
  const visible = new Set<string>();
  const ancestorIds = new Set<string>();
  for (const id of passing) {
    visible.add(id);
    let parent = byId(id)?.parent_id ?? null;
    while (parent !== null && !ancestorIds.has(parent)) {
      ancestorIds.add(parent);
      visible.add(parent);
      parent = byId(parent)?.parent_id ?? null;
    }
  }
  return { visible, ancestors: ancestorIds };
}
