// Rewriting one line of a note for a calendar edit, then the note's "=tsum" totals.
//
// A new when value is written from a date, a start, an optional end and an open flag: without the date (when the
// edit allows it and the end does not pass midnight) as "HH:MM", "HH:MM-" or "HH:MM-HH:MM"; otherwise as
// "YYYY-MM-DDTHH:MM" followed by "-" when open, "-HH:MM" for an end on the same day, or "-YYYY-MM-DDTHH:MM" for an
// end on a later day. An edit is stale, and writes nothing, when its line no longer reads as it did when the calendar
// read it, or no longer holds what the edit needs.

import { scanChips, type Chip } from '../chips/grammar';
import { addDays, localDate, localMinutes } from '../values/dates';
import { formatDuration, formatTimeOfDay, parseDuration } from '../values/durations';
import { removeStatusChips } from '../values/statuses';
import { parseWhen, windowLength } from '../values/when';
import type { CalendarEntry } from './entries';
import { daysBetween } from './entries';
import { forEachUnfencedLine, indentWidth, readLine } from './lines';

export type CalendarEdit =
  | { type: 'move'; date: string; start: number; end: number | null; open: boolean }
  | { type: 'setWhen'; value: string }
  | { type: 'removeWhen' }
  | { type: 'stop'; at: Date }
  | { type: 'place'; date: string; start: number; end: number | null }
  | { type: 'unplace' }
  | { type: 'done'; done: boolean };

export interface NewWhen {
  date: string;
  start: number;
  end: number | null;
  open: boolean;
}

/** The when text for a placement; `dateless` allows leaving the date out. */
export function writeNewWhen(w: NewWhen, dateless: boolean): string {
  const start = formatTimeOfDay(w.start);
  const tail = (end: string) => (w.open ? '-' : w.end === null ? '' : `-${end}`);
  if (dateless && (w.end === null || w.end <= 1440)) return start + tail(w.end === null ? '' : formatTimeOfDay(w.end));
  if (w.end === null || w.end <= 1440) return `${w.date}T${start}${tail(w.end === null ? '' : formatTimeOfDay(w.end))}`;
  const days = Math.floor(w.end / 1440);
  return `${w.date}T${start}${tail(`${addDays(w.date, days)}T${formatTimeOfDay(w.end - days * 1440)}`)}`;
}

function whenChipWith(line: string, value: string): Chip | undefined {
  return scanChips(line, { escaped: true, kinds: ['when'] }).find((c) => c.content === value);
}

function tnumChips(line: string): Chip[] {
  return scanChips(line, { escaped: true, kinds: ['tnum'] });
}

/** Removes runs of spaces between a list marker (or its box) and the text. */
function tidyAfterMarker(line: string): string {
  const shape = readLine(line);
  if (shape.type !== 'list') return line;
  const head = line.slice(0, shape.textStart).replace(/[ \t]+$/, ' ');
  return head + line.slice(shape.textStart).replace(/^[ \t]+/, '');
}

function removeWhenChip(line: string, chip: Chip): string {
  const start = line[chip.start - 1] === ' ' ? chip.start - 1 : chip.start;
  return tidyAfterMarker(line.slice(0, start) + line.slice(chip.end));
}

function replaceChip(line: string, chip: Chip, text: string): string {
  return line.slice(0, chip.start) + text + line.slice(chip.end);
}

/** The rewritten line, or null when the edit cannot be applied to it. */
export function rewriteLine(line: string, entry: CalendarEntry, edit: CalendarEdit): string | null {
  const old = entry.when !== null ? whenChipWith(line, entry.when) : undefined;
  const oldValue = entry.when !== null ? parseWhen(entry.when) : null;
  const oldDateless = oldValue !== null && oldValue.date === undefined;
  switch (edit.type) {
    case 'move': {
      if (!old) return null;
      const dateless = oldDateless && edit.date === entry.inheritedDay;
      return replaceChip(line, old, `!when[${writeNewWhen(edit, dateless)}]`);
    }
    case 'setWhen': {
      if (!old) return null;
      let value = edit.value;
      const next = parseWhen(value);
      if (oldDateless && next && next.date === entry.inheritedDay && next.kind !== 'day') {
        if (!(next.kind === 'window' && next.endDate !== undefined)) value = value.slice(11);
      }
      return replaceChip(line, old, `!when[${value}]`);
    }
    case 'removeWhen':
      return old ? removeWhenChip(line, old) : null;
    case 'stop': {
      if (!old || oldValue?.kind !== 'open') return null;
      const end = Math.max(oldValue.start, localMinutes(edit.at) + 1440 * daysBetween(entry.date, localDate(edit.at)));
      const dateless = oldDateless && localDate(edit.at) === entry.date;
      return replaceChip(line, old, `!when[${writeNewWhen({ date: entry.date, start: oldValue.start, end, open: false }, dateless)}]`);
    }
    case 'place': {
      if (scanChips(line, { escaped: true, kinds: ['when'] }).length > 0) return null;
      const tnums = tnumChips(line);
      if (tnums.length === 0) return null;
      const end = edit.end ?? edit.start + entry.minutes;
      const chip = `!when[${writeNewWhen({ ...edit, end, open: false }, edit.date === entry.inheritedDay)}]`;
      let out = line;
      for (const t of tnums.slice(1).reverse()) out = out.slice(0, t.start) + out.slice(t.end);
      out = replaceChip(out, tnums[0], chip);
      const indent = /^[ \t]*/.exec(out)![0];
      return indent + out.slice(indent.length).replace(/ {2,}/g, ' ').replace(/[ \t]+$/, '');
    }
    case 'unplace':
      if (!old) return null;
      return tnumChips(line).length > 0 ? removeWhenChip(line, old) : replaceChip(line, old, `+tnum[${formatDuration(entry.minutes)}]`);
    case 'done': {
      const shape = readLine(line);
      if (shape.type !== 'list' || shape.box === null) return null;
      const boxed = line.slice(0, shape.box.at) + (edit.done ? '[x]' : '[ ]') + line.slice(shape.box.at + 3);
      return edit.done ? removeStatusChips(boxed) : removeStatusChips(boxed, (c) => c.content === 'done');
    }
  }
}

/** Minutes a line adds to a "=tsum" above it: its "+tnum" values, else its closed windows. */
function lineMinutes(line: string): number {
  const chips = scanChips(line, { escaped: true, kinds: ['tnum', 'when'] });
  const tnums = chips.filter((c) => c.kind === 'tnum');
  if (tnums.length > 0) return tnums.reduce((a, c) => a + parseDuration(c.content)!, 0);
  return chips.reduce((a, c) => a + (windowLength(parseWhen(c.content)!) ?? 0), 0);
}

/**
 * Rewrites every "=tsum" of the note's list lines with the total of the lines below it: up to the first non-blank
 * line indented no deeper (a tab counts as four spaces), every list line outside fences adding its minutes.
 */
export function recomputeTsums(content: string): string {
  const lines = content.split('\n');
  const unfenced = new Set<number>();
  forEachUnfencedLine(lines, (_l, i) => unfenced.add(i));
  const out = [...lines];
  for (const i of unfenced) {
    const line = lines[i];
    if (readLine(line).type !== 'list') continue;
    const totals = scanChips(line, { escaped: true, kinds: ['tsum'] });
    if (totals.length === 0) continue;
    const depth = indentWidth(line);
    let total = 0;
    for (let k = i + 1; k < lines.length; k++) {
      if (lines[k].trim() !== '' && indentWidth(lines[k]) <= depth) break;
      if (unfenced.has(k) && readLine(lines[k]).type === 'list') total += lineMinutes(lines[k]);
    }
    let rewritten = line;
    for (const t of [...totals].reverse()) rewritten = replaceChip(rewritten, t, `=tsum[${formatDuration(total)}]`);
    out[i] = rewritten;
  }
  return out.join('\n');
}

export interface EditOutcome {
  content: string;
  changed: boolean;
  stale: number;
}

/**
 * Applies a note's edits in order to its content; an edit whose line no longer reads as the calendar read it, or
 * cannot take the edit, is stale and skipped. The "=tsum" totals are recomputed once the lines are rewritten.
 */
export function applyEdits(content: string, edits: ReadonlyArray<{ entry: CalendarEntry; edit: CalendarEdit }>): EditOutcome {
  const read = content.split('\n').map((l) => l.replace(/\r$/, ''));
  const lines = [...read];
  let stale = 0;
  let touched = false;
  for (const { entry, edit } of edits) {
    // Checked against the text as read, so two edits of one line in a batch both apply.
    const next = read[entry.line] !== entry.lineText ? null : rewriteLine(lines[entry.line], entry, edit);
    if (next === null) {
      stale += 1;
      continue;
    }
    lines[entry.line] = next;
    touched = true;
  }
  const eol = content.includes('\r\n') ? '\r\n' : '\n';
  const rewritten = touched ? recomputeTsums(lines.join('\n')).split('\n').join(eol) : content;
  return { content: rewritten, changed: rewritten !== content, stale };
}
