// Periods, grids and the placement of timed entries in the calendar's day columns.

import { formatDuration, formatTimeOfDay } from '../values/durations';
import { addDays, addMonths, dateParts, dayNumber, isoWeek, localDate, localMinutes, monthLength, monthStart, mondayOf, weekdayIndex } from '../values/dates';
import type { CalendarEntry } from './entries';

export const PX_PER_HOUR = 48;
export const SNAP_MINUTES = 15;
export const DRAG_THRESHOLD_PX = 4;
export const MIN_ENTRY_PX = 22;

export type Scope = 'day' | 'week' | 'month';

/** The days a scope shows around its anchor: one day, the week from Monday, or every day of the month. */
export function periodDays(scope: Scope, anchor: string): string[] {
  if (scope === 'day') return [anchor];
  if (scope === 'week') {
    const monday = mondayOf(anchor);
    return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
  }
  const first = monthStart(anchor);
  return Array.from({ length: monthLength(anchor) }, (_, i) => addDays(first, i));
}

/** The anchor one period earlier (-1) or later (+1). */
export function stepAnchor(scope: Scope, anchor: string, step: -1 | 1): string {
  if (scope === 'day') return addDays(anchor, step);
  if (scope === 'week') return addDays(anchor, 7 * step);
  return addMonths(anchor, step);
}

/** A month's grid from the Monday on or before its first day: 35 cells when the month ends within five weeks, else 42. */
export function monthGrid(anchor: string): string[] {
  const first = monthStart(anchor);
  const start = mondayOf(first);
  const cells = weekdayIndex(first) + monthLength(anchor) <= 35 ? 35 : 42;
  return Array.from({ length: cells }, (_, i) => addDays(start, i));
}

/** Six weeks from the Monday on or before the first of the month (the month picker). */
// The weekday initials over a month picker's columns, Monday first.
export const kWeekdayInitials = ['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su'] as const;

// The week range of the header: "2 – 8 March 2026", or "28 December – 3 January 2027" across months. A month's name
// beside a day number is the one the language uses in a date (in Russian the genitive: "28 декабря"), which is not
// always the name it gives a month on its own ("декабрь").
export function weekRange(first: string, last: string, locale: string): string {
  const dayMonth = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', timeZone: 'UTC' });
  const monthOf = (day: string) =>
    dayMonth.formatToParts(new Date(`${day}T12:00:00Z`)).find((p) => p.type === 'month')?.value ?? '';
  const dayOf = (day: string) => String(Number(day.slice(8, 10)));
  const head = sameMonth(first, last) ? dayOf(first) : `${dayOf(first)} ${monthOf(first)}`;
  return `${head} – ${dayOf(last)} ${monthOf(last)} ${last.slice(0, 4)}`;
}

export function pickerGrid(anchor: string): string[] {
  const start = mondayOf(monthStart(anchor));
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

export function weekLabelNumber(anchor: string): number {
  return isoWeek(anchor).week;
}

export function sameMonth(a: string, b: string): boolean {
  return a.slice(0, 7) === b.slice(0, 7);
}

export interface Placed {
  entry: CalendarEntry;
  /** Drawn start and end in minutes of the day. */
  top: number;
  bottom: number;
  column: number;
  columns: number;
}

/**
 * The drawn span of a timed entry on its day: from start to end; a running entry until now on today (at least 15
 * minutes after its start) and until midnight on an earlier day; a moment without an end has no length of its own.
 */
export function drawnSpan(entry: CalendarEntry, now: Date): { top: number; bottom: number } {
  const top = entry.start ?? 0;
  if (entry.kind === 'running') {
    const today = localDate(now);
    if (entry.date === today) return { top, bottom: Math.max(localMinutes(now), top + 15) };
    return { top, bottom: entry.date < today ? 1440 : top + 15 };
  }
  return { top, bottom: Math.min(entry.end ?? top, 1440) };
}

/**
 * Overlap columns: entries by start, each counting at least 30 minutes; a group goes on while the next entry starts
 * before the latest end so far; each entry takes the lowest column free at its start; a group shares its column count.
 */
export function packColumns(spans: ReadonlyArray<{ entry: CalendarEntry; top: number; bottom: number }>): Placed[] {
  const sorted = [...spans].sort((a, b) => a.top - b.top || b.bottom - a.bottom);
  const placed: Placed[] = [];
  let group: Placed[] = [];
  let groupEnd = -Infinity;
  const close = () => {
    const columns = group.reduce((n, p) => Math.max(n, p.column + 1), 0);
    for (const p of group) p.columns = columns;
    group = [];
  };
  for (const span of sorted) {
    const end = Math.max(span.bottom, span.top + 30);
    if (span.top >= groupEnd) close();
    const busy = new Set(group.filter((p) => Math.max(p.bottom, p.top + 30) > span.top).map((p) => p.column));
    let column = 0;
    while (busy.has(column)) column++;
    const p: Placed = { ...span, column, columns: 1 };
    group.push(p);
    placed.push(p);
    groupEnd = Math.max(groupEnd === -Infinity ? end : groupEnd, end);
  }
  close();
  return placed;
}

export function snap(minutes: number): number {
  return Math.round(minutes / SNAP_MINUTES) * SNAP_MINUTES;
}

export function pixelsToMinutes(px: number): number {
  return (px / PX_PER_HOUR) * 60;
}

/** A moved start keeps the duration; the start stays between 00:00 and 23:45. */
export function clampStart(start: number): number {
  return Math.min(Math.max(snap(start), 0), 1440 - SNAP_MINUTES);
}

/** A resized end stays between start + 15 minutes and 24:00. */
export function clampEnd(start: number, end: number): number {
  return Math.min(Math.max(snap(end), start + SNAP_MINUTES), 1440);
}

function roundUp15(minutes: number): number {
  return Math.ceil(minutes / SNAP_MINUTES) * SNAP_MINUTES;
}

/**
 * Where the next unplaced entry of a day goes: after the latest end among the day's timed entries and those of earlier
 * days reaching into it (a running entry ends now on today, else at midnight), or at the working day's start;
 * rounded up to 15 minutes. A start at or after midnight moves to the following day.
 */
export function suggestedStart(
  day: string,
  timed: readonly CalendarEntry[],
  workdayStart: number,
  now: Date,
): { date: string; start: number } {
  let latest: number | null = null;
  const today = localDate(now);
  for (const e of timed) {
    if (e.start === undefined || e.allDay || e.kind === 'unplaced') continue;
    const offset = (dayNumber(e.date) - dayNumber(day)) * 1440;
    let end = e.end ?? e.start;
    if (e.kind === 'running') end = e.date === today ? Math.max(localMinutes(now), e.start) : 1440;
    const endOnDay = end + offset;
    const startOnDay = e.start + offset;
    if (startOnDay < 1440 && endOnDay > 0 && (latest === null || endOnDay > latest)) latest = endOnDay;
  }
  const start = roundUp15(latest ?? workdayStart);
  return start >= 1440 ? { date: addDays(day, Math.floor(start / 1440)), start: start % 1440 } : { date: day, start };
}

/** "Place all ↓": the day's unplaced entries one after another, each at least 15 minutes, past midnight on the next day. */
export function placeAll(
  day: string,
  unplaced: readonly CalendarEntry[],
  timed: readonly CalendarEntry[],
  workdayStart: number,
  now: Date,
): Array<{ entry: CalendarEntry; date: string; start: number; end: number }> {
  const first = suggestedStart(day, timed, workdayStart, now);
  let at = (dayNumber(first.date) - dayNumber(day)) * 1440 + first.start;
  return unplaced.map((entry) => {
    const length = Math.max(entry.minutes, SNAP_MINUTES);
    const days = Math.floor(at / 1440);
    const start = at - days * 1440;
    at += length;
    return { entry, date: addDays(day, days), start, end: start + length };
  });
}

/** HH:MM of an end that may lie on a later day: "01:00 (+1)"; exactly midnight reads "24:00" of the day before. */
export function endLabel(end: number): string {
  const days = Math.floor(end / 1440);
  if (end <= 1440) return formatTimeOfDay(end);
  if (end % 1440 === 0) return days - 1 >= 1 ? `24:00 (+${days - 1})` : '24:00';
  return `${formatTimeOfDay(end - days * 1440)} (+${days})`;
}

/** The time part of an entry's label: running "09:00– · 01:15", a moment "09:00", else "22:00–01:00 (+1) · 03:00". */
export function entryTimeLabel(entry: CalendarEntry, now: Date): string {
  if (entry.start === undefined) return '';
  const start = formatTimeOfDay(entry.start);
  if (entry.kind === 'running') {
    const { top, bottom } = drawnSpan(entry, now);
    return `${start}– · ${formatDuration(bottom - top)}`;
  }
  if (entry.end === undefined) return start;
  return `${start}–${endLabel(entry.end)} · ${formatDuration(entry.end - entry.start)}`;
}

export function dateOfMonth(date: string): number {
  return dateParts(date)[2];
}

/** The working day in minutes; an unreadable setting falls back to 09:00–18:00. Shading applies when end > start. */
export function workday(start: string, end: string): { start: number; end: number; shaded: boolean } {
  const read = (t: string, fallback: number) => {
    const m = /^(\d{2}):(\d{2})$/.exec(t);
    return m && Number(m[1]) < 24 && Number(m[2]) < 60 ? Number(m[1]) * 60 + Number(m[2]) : fallback;
  };
  const s = read(start, 540);
  const e = read(end, 1080);
  return { start: s, end: e, shaded: e > s };
}

/** Where the grid scrolls when it opens: two hours before the working day, never above the top. */
export function initialScrollPx(workdayStart: number): number {
  return Math.max(0, ((workdayStart - 120) / 60) * PX_PER_HOUR);
}
