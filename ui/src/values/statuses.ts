// Statuses of checklist lines: the "!status[…]" chip and the checklist box.

import { scanChips, type Chip } from '../chips/grammar';

export const STATUS_KEYS = ['in-progress', 'done', 'cancelled', 'failed', 'deferred'] as const;
export type StatusKey = (typeof STATUS_KEYS)[number];

export interface StatusStyle {
  glyph: string;
  color: string;
}

export const DEFAULT_STATUS_STYLES: Record<StatusKey, StatusStyle> = {
  'in-progress': { glyph: '◐', color: '#89b4fa' },
  done: { glyph: '✓', color: '#a6e3a1' },
  cancelled: { glyph: '◌', color: '#6c7086' },
  failed: { glyph: '✕', color: '#f38ba8' },
  deferred: { glyph: '→', color: '#fab387' },
};

export function isStatusKey(key: string): key is StatusKey {
  return (STATUS_KEYS as readonly string[]).includes(key);
}

/** The style of a known status key from the settings, an empty glyph falling back to the default; null otherwise. */
export function statusStyle(key: string, settings?: Partial<Record<string, Partial<StatusStyle>>>): StatusStyle | null {
  if (!isStatusKey(key)) return null;
  const own = settings?.[key];
  const fallback = DEFAULT_STATUS_STYLES[key];
  return { glyph: own?.glyph || fallback.glyph, color: own?.color || fallback.color };
}

/** Status chips of a text (a backslash before the bracket accepted). */
export function statusChips(text: string): Chip[] {
  return scanChips(text, { escaped: true, kinds: ['status'] });
}

/** Removes one chip and one neighbouring space: the one before it when the text before ends in a space, else the one after. */
export function removeChipWithSpace(text: string, chip: Pick<Chip, 'start' | 'end'>): string {
  let { start, end } = chip;
  if (text[start - 1] === ' ') start -= 1;
  else if (text[end] === ' ') end += 1;
  return text.slice(0, start) + text.slice(end);
}

/** Removes the status chips that `which` selects (all by default), each with one neighbouring space. */
export function removeStatusChips(text: string, which: (chip: Chip) => boolean = () => true): string {
  let out = text;
  for (const chip of statusChips(text).reverse()) if (which(chip)) out = removeChipWithSpace(out, chip);
  return out;
}

const TASK_RE = /^([ \t]*(?:[-*+]|\d+[.)])[ \t]+)\[([ xX])\]/;

/** The checklist box of a Markdown line, if it has one. */
export function taskBox(line: string): { checked: boolean; at: number } | null {
  const m = TASK_RE.exec(line);
  return m ? { checked: m[2] !== ' ', at: m[1].length } : null;
}

/** Ticks or clears a line's box; ticking removes every status chip with its space, clearing changes nothing else. */
export function setTaskDone(line: string, done: boolean): string {
  const box = taskBox(line);
  if (!box) return line;
  const ticked = line.slice(0, box.at) + (done ? '[x]' : '[ ]') + line.slice(box.at + 3);
  return done ? removeStatusChips(ticked) : ticked;
}

/**
 * "Set Status" on a checklist line: "done" ticks it, null ("Clear") removes its first status chip, any other key
 * replaces the first status chip or goes in at the start of the line's text.
 */
export function setLineStatus(line: string, key: string | null): string {
  if (key === 'done' && taskBox(line)) return setTaskDone(line, true);
  const first = statusChips(line)[0];
  if (key === null) return first ? removeChipWithSpace(line, first) : line;
  const chip = `!status[${key}]`;
  if (first) return line.slice(0, first.start) + chip + line.slice(first.end);
  const box = taskBox(line);
  const at = box ? box.at + 3 + (line[box.at + 3] === ' ' ? 1 : 0) : 0;
  return `${line.slice(0, at)}${chip} ${line.slice(at)}`;
}
