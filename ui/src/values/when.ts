// The when value: the content of a "!when[…]" chip.
//
//   day      = DATE                                       "2026-10-19"
//   moment   = DATE "T" TIME | TIME                       "2026-10-19T09:30", "09:30"
//   window   = DATE "T" TIME "-" TIME                     "2026-10-19T22:00-01:00" (past midnight when end < start)
//            | DATE "T" TIME "-" DATE "T" TIME            "2026-10-19T22:00-2026-10-21T01:00"
//            | TIME "-" TIME                              "10:02-11:40"
//   open     = DATE "T" TIME "-" | TIME "-"               a running window
// DATE is YYYY-MM-DD and must be a real date; TIME is hour "00"-"29" ":" minutes "00"-"59". Any other content leaves
// the chip plain text.

import { dayNumber, formatDateLocal, localDate, localMoment, parseDate } from './dates';
import { formatDuration, formatTimeOfDay, parseTimeOfDay } from './durations';

export type WhenValue =
  | { kind: 'day'; date: string }
  | { kind: 'moment'; date?: string; time: number }
  | { kind: 'window'; date?: string; start: number; end: number; endDate?: string }
  | { kind: 'open'; date?: string; start: number };

const D = '(\\d{4}-\\d{2}-\\d{2})';
const T = '([0-2]\\d:[0-5]\\d)';
const WHEN_RE = new RegExp(`^(?:${D}T)?${T}(?:(-)(?:(?:${D}T)?${T})?)?$`);

/** The when value of a chip content, or null when it is none. */
export function parseWhen(text: string): WhenValue | null {
  const day = parseDate(text);
  if (day) return { kind: 'day', date: day };
  const m = WHEN_RE.exec(text);
  if (!m) return null;
  const [, dateText, startText, dash, endDateText, endText] = m;
  if (dateText !== undefined && !parseDate(dateText)) return null;
  if (endDateText !== undefined && (dateText === undefined || !parseDate(endDateText))) return null;
  const date = dateText;
  const start = parseTimeOfDay(startText)!;
  const withDate = <V extends object>(v: V) => (date === undefined ? v : { ...v, date });
  if (!dash) return withDate({ kind: 'moment' as const, time: start });
  if (endText === undefined) return withDate({ kind: 'open' as const, start });
  const end = parseTimeOfDay(endText)!;
  const window = withDate({ kind: 'window' as const, start, end });
  return endDateText === undefined ? window : { ...window, endDate: endDateText };
}

/** Length in minutes of a closed window; null for every other value. */
export function windowLength(value: WhenValue): number | null {
  if (value.kind !== 'window') return null;
  let length = value.end - value.start;
  if (value.endDate !== undefined && value.date !== undefined) {
    length += 1440 * (dayNumber(value.endDate) - dayNumber(value.date));
  } else if (value.end < value.start) {
    length += 1440;
  }
  return Math.max(0, length);
}

/** Whole minutes an open window has been running at `now` (from its start on its date, or today), at least 0. */
export function runningMinutes(value: WhenValue, now: Date): number | null {
  if (value.kind !== 'open') return null;
  const started = localMoment(value.date ?? localDate(now), value.start);
  return Math.max(0, Math.floor((now.getTime() - started.getTime()) / 60_000));
}

/** Stored text of a value; parseWhen(writeWhen(v)) gives v back. */
export function writeWhen(value: WhenValue): string {
  const prefix = value.date !== undefined ? `${value.date}T` : '';
  switch (value.kind) {
    case 'day':
      return value.date;
    case 'moment':
      return prefix + formatTimeOfDay(value.time);
    case 'open':
      return `${prefix}${formatTimeOfDay(value.start)}-`;
    case 'window': {
      const end = value.endDate !== undefined ? `${value.endDate}T` : '';
      return `${prefix}${formatTimeOfDay(value.start)}-${end}${formatTimeOfDay(value.end)}`;
    }
  }
}

/**
 * Text a when chip shows: "19.10.2026", "19.10.2026 09:30", "19.10.2026 22:00–01:00", "22:00–21.10.2026 01:00".
 * An open window adds " · " and its running time when `now` is given; a closed window on a line that also holds
 * "+tnum" chips adds " · " their total " of " the window's length.
 */
export function formatWhenLocal(value: WhenValue, extra: { now?: Date; lineTnumTotal?: number } = {}): string {
  const at = (date: string | undefined, minutes: number) =>
    (date !== undefined ? `${formatDateLocal(date)} ` : '') + formatTimeOfDay(minutes);
  switch (value.kind) {
    case 'day':
      return formatDateLocal(value.date);
    case 'moment':
      return at(value.date, value.time);
    case 'open': {
      const base = `${at(value.date, value.start)}–`;
      return extra.now ? `${base} · ${formatDuration(runningMinutes(value, extra.now)!)}` : base;
    }
    case 'window': {
      const base = `${at(value.date, value.start)}–${at(value.endDate, value.end)}`;
      if (extra.lineTnumTotal === undefined) return base;
      return `${base} · ${formatDuration(extra.lineTnumTotal)} of ${formatDuration(windowLength(value)!)}`;
    }
  }
}

/** The value of the current local minute, as ":now" inserts it. */
export function nowWhen(now: Date): WhenValue {
  return { kind: 'moment', date: localDate(now), time: now.getHours() * 60 + now.getMinutes() };
}

/** Meaning of a deadline value: the local moment it names, or null ("2026" is 1 January, "2026-03" the 1st). */
export function deadlineMoment(value: string): Date | null {
  let m = /^(\d{4})$/.exec(value);
  if (m) return localMoment(`${m[1]}-01-01`);
  m = /^(\d{4})-(\d{2})$/.exec(value);
  if (m) return Number(m[2]) >= 1 && Number(m[2]) <= 12 ? localMoment(`${value}-01`) : null;
  m = /^(\d{4}-\d{2}-\d{2})(?:T([0-2]\d:[0-5]\d))?$/.exec(value);
  if (!m || !parseDate(m[1])) return null;
  return localMoment(m[1], m[2] !== undefined ? parseTimeOfDay(m[2])! : 0);
}
