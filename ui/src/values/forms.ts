// What the deadline, when and plan forms read and write.

import { addDays, localDate, localMinutes, parseDate } from './dates';
import { formatTimeOfDay, parseTimeOfDay } from './durations';
import { parsePlan, writePlan, type Plan, type PlanKind } from './plan';
import { parseWhen, windowLength } from './when';

export type DeadlinePrecision = 'none' | 'year' | 'month' | 'day' | 'time';

/** The precision the deadline form opens with, from the shape of the stored value. */
export function deadlinePrecision(value: string): DeadlinePrecision {
  if (/^\d{4}$/.test(value)) return 'year';
  if (/^\d{4}-\d{2}$/.test(value)) return 'month';
  if (/^\d{4}-\d{2}-\d{2}$/.test(value)) return 'day';
  if (/^\d{4}-\d{2}-\d{2}T/.test(value)) return 'time';
  return 'none';
}

/** The value the deadline form writes, or null when Confirm does nothing (no precision or an empty field). */
export function deadlineValue(precision: DeadlinePrecision, fields: { year: string; month: string; date: string; time: string }): string | null {
  switch (precision) {
    case 'year':
      return /^\d{4}$/.test(fields.year) && Number(fields.year) >= 1900 ? fields.year : null;
    case 'month':
      return fields.month !== '' ? fields.month : null;
    case 'day':
      return fields.date !== '' ? fields.date : null;
    case 'time':
      if (fields.date === '') return null;
      return fields.time !== '' ? `${fields.date}T${fields.time}` : fields.date;
    default:
      return null;
  }
}

export type WhenPrecision = 'day' | 'time' | 'window';

export interface WhenFields {
  precision: WhenPrecision;
  date: string;
  start: string;
  end: string;
  endDate: string;
}

/** The form's fields for a stored value, or null when it does not parse. */
export function whenFieldsOf(value: string): WhenFields | null {
  const v = parseWhen(value);
  if (!v) return null;
  const date = v.date ?? '';
  switch (v.kind) {
    case 'day':
      return { precision: 'day', date, start: '', end: '', endDate: '' };
    case 'moment':
      return { precision: 'time', date, start: formatTimeOfDay(v.time), end: '', endDate: '' };
    case 'open':
      return { precision: 'window', date, start: formatTimeOfDay(v.start), end: '', endDate: '' };
    case 'window':
      return { precision: 'window', date, start: formatTimeOfDay(v.start), end: formatTimeOfDay(v.end), endDate: v.endDate ?? '' };
  }
}

/** "now": the current minute today; a day becomes a moment and a window loses its end (an open window). */
export function whenFieldsNow(precision: WhenPrecision, now: Date): WhenFields {
  return { precision: precision === 'day' ? 'time' : precision, date: localDate(now), start: formatTimeOfDay(localMinutes(now)), end: '', endDate: '' };
}

/** The value the when form confirms, or null while it would not parse. */
export function whenResult(f: WhenFields): string | null {
  let text: string;
  if (f.precision === 'day') text = f.date;
  else if (f.precision === 'time') text = f.date !== '' ? `${f.date}T${f.start}` : f.start;
  else {
    const endDate = f.end !== '' && f.endDate !== '' && f.endDate !== f.date ? `${f.endDate}T` : '';
    const tail = `-${endDate}${f.end}`;
    text = f.date !== '' ? `${f.date}T${f.start}${tail}` : `${f.start}${tail}`;
  }
  return parseWhen(text) ? text : null;
}

/** The window's length in minutes as the form shows it (null for an open or unreadable window). */
export function whenFieldsLength(f: WhenFields): number | null {
  const text = whenResult({ ...f, precision: 'window' });
  const v = text ? parseWhen(text) : null;
  return v ? windowLength(v) : null;
}

/** Sets the end to start + length; the end date only when the end falls on another day. */
export function withLength(f: WhenFields, minutes: number): WhenFields {
  const start = parseTimeOfDay(f.start);
  if (start === null || minutes <= 0) return f;
  const end = start + minutes;
  const days = Math.floor(end / 1440);
  const endTime = formatTimeOfDay(end - days * 1440);
  if (days === 0) return { ...f, end: endTime, endDate: '' };
  if (f.date === '' || !parseDate(f.date)) return { ...f, end: endTime, endDate: '' };
  return { ...f, end: endTime, endDate: addDays(f.date, days) };
}

/** Moving the date or the start keeps the window's length: the end moves along. */
export function moveKeepingLength(f: WhenFields, next: { date?: string; start?: string }): WhenFields {
  const length = f.end !== '' ? whenFieldsLength(f) : null;
  const moved = { ...f, ...next };
  return length !== null && length > 0 ? withLength(moved, length) : moved;
}

export type PlanInputError = 'format' | 'order' | 'measuresTime' | 'countsNumbers';

/**
 * Checks the plan form's input against the line: besides format and order errors, a line that measures one kind
 * refuses a plan of the other kind when it has no measure of that kind.
 */
export function checkPlanInput(
  text: string,
  lineKind: PlanKind | null,
  hasMeasure: (kind: PlanKind) => boolean,
): { ok: true; plan: Plan; stored: string } | { ok: false; error: PlanInputError } {
  const parsed = parsePlan(text, 'form');
  if (!parsed.ok) return parsed;
  const { plan } = parsed;
  if (plan.kind !== null && lineKind !== null && plan.kind !== lineKind && !hasMeasure(plan.kind)) {
    return { ok: false, error: lineKind === 'dur' ? 'measuresTime' : 'countsNumbers' };
  }
  return { ok: true, plan, stored: plan.addedUp ? '=' : writePlan(plan) };
}
