// What the calendar offers for an entry (click, menu, drag) and the day and month summaries it shows.

import { parseWhen, windowLength } from '../values/when';
import type { CalendarEntry } from './entries';
import type { CalendarEdit } from './rewrite';
import { clampEnd, clampStart, DRAG_THRESHOLD_PX, SNAP_MINUTES, snap } from './layout';

export type MenuItem = 'open' | 'done' | 'notDone' | 'placeAt' | 'setWhen' | 'stop' | 'unplace' | 'removeWhen';

/** An entry with a "!when" value, not running, with an end and on its inherited day can go back to a duration. */
export function mayUnplace(entry: CalendarEntry): boolean {
  return entry.when !== null && entry.kind !== 'running' && entry.end !== undefined && entry.date === entry.inheritedDay;
}

export function menuItems(entry: CalendarEntry): MenuItem[] {
  const items: MenuItem[] = ['open'];
  if (entry.checklist) items.push(entry.done ? 'notDone' : 'done');
  if (entry.kind === 'unplaced') items.push('placeAt');
  if (entry.when !== null) items.push('setWhen');
  if (entry.kind === 'running') items.push('stop');
  if (mayUnplace(entry)) items.push('unplace');
  if (entry.when !== null) items.push('removeWhen');
  return items;
}

/** A click: an unplaced entry opens the when form to place it, a dated one to re-time it, any other opens its note. */
export function clickAction(entry: CalendarEntry): 'place' | 'setWhen' | 'open' {
  if (entry.kind === 'unplaced') return 'place';
  return entry.when !== null ? 'setWhen' : 'open';
}

/** The value the when form opens with for an entry: its value, with the date put in front of a dateless one. */
export function whenFormValue(entry: CalendarEntry): string | null {
  if (entry.when === null) return null;
  const v = parseWhen(entry.when);
  return v && v.kind !== 'day' && v.date === undefined ? `${entry.date}T${entry.when}` : entry.when;
}

/** Placing an unplaced entry from the when form: a value with a date and a time; the end follows the value or the minutes. */
export function placeFromValue(entry: CalendarEntry, value: string): CalendarEdit | null {
  const v = parseWhen(value);
  if (!v || v.date === undefined || v.kind === 'day') return null;
  const start = v.kind === 'moment' ? v.time : v.start;
  const length = windowLength(v) ?? 0;
  const end = start + (length > 0 ? length : Math.max(entry.minutes, SNAP_MINUTES));
  return { type: 'place', date: v.date, start, end };
}

/** The overdue strip: every overdue entry, by date and start. */
export function overdueStrip(entries: readonly CalendarEntry[]): CalendarEntry[] {
  return entries.filter((e) => e.overdue).sort((a, b) => a.date.localeCompare(b.date) || (a.start ?? -1) - (b.start ?? -1));
}

export interface DaySummary {
  minutes: number;
  unplacedMinutes: number;
  running: boolean;
  overdue: number;
  openTasks: number;
  allDayTitles: string[];
  colors: string[];
}

/** Totals of the shown entries of one day (continuation pieces are not counted again). */
export function summarizeDay(entries: readonly CalendarEntry[], colorOf: (e: CalendarEntry) => string | null = () => null): DaySummary {
  const own = entries.filter((e) => !e.id.includes('@'));
  const colors: string[] = [];
  for (const e of own) {
    const c = colorOf(e);
    if (c !== null && colors.length < 6) colors.push(c);
  }
  return {
    minutes: own.reduce((a, e) => a + e.minutes, 0),
    unplacedMinutes: own.filter((e) => e.kind === 'unplaced').reduce((a, e) => a + e.minutes, 0),
    running: own.some((e) => e.kind === 'running'),
    overdue: own.filter((e) => e.overdue).length,
    openTasks: own.filter((e) => e.kind === 'task' && !e.closed).length,
    allDayTitles: own.filter((e) => e.allDay && e.kind !== 'task').slice(0, 2).map((e) => e.title),
    colors,
  };
}

/** A pointer that moved fewer than 4 pixels clicked; it did not drag. */
export function isDrag(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

export type DragMode = 'move' | 'resize' | 'place';

/** What a drag may do with an entry, by the part it was grabbed by. */
export function dragMode(entry: CalendarEntry, lowerEdge: boolean): DragMode | null {
  if (entry.kind === 'unplaced') return 'place';
  if (entry.when === null || entry.start === undefined || entry.id.includes('@')) return null;
  const multiDay = (entry.end ?? 0) > 1440;
  if (lowerEdge && entry.kind !== 'running' && !multiDay && entry.end !== undefined) return 'resize';
  return 'move';
}

/**
 * The edit a drag released over the grid makes, or null when nothing changed: `at` is the minute under the pointer
 * on `day`, `grab` the minutes between the entry's start and the point where it was grabbed.
 */
export function dragEdit(entry: CalendarEntry, mode: DragMode, day: string, at: number, grab = 0): CalendarEdit | null {
  if (mode === 'place') {
    const start = clampStart(at - grab);
    return { type: 'place', date: day, start, end: start + Math.max(entry.minutes, SNAP_MINUTES) };
  }
  const start0 = entry.start!;
  if (mode === 'resize') {
    const end = clampEnd(start0, at);
    return end === entry.end ? null : { type: 'move', date: entry.date, start: start0, end, open: false };
  }
  const start = clampStart(snap(at - grab));
  const end = entry.end === undefined ? null : start + (entry.end - start0);
  const open = entry.kind === 'running';
  if (day === entry.date && start === start0) return null;
  return { type: 'move', date: day, start, end: open ? null : end, open };
}
