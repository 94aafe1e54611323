// Calendar dates as the notes write them: "YYYY-MM-DD", valid only when it is a real date of the Gregorian calendar.
// A date means local midnight of that day; whole-day differences are counted on UTC days, so daylight-saving changes
// never shift them.

const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
const DAY_MS = 86_400_000;

function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/** True when y-m-d names a real calendar day. */
export function isRealDate(year: number, month: number, day: number): boolean {
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

/** The date text itself when it is a real date ("2026-02-30" is not), else null. */
export function parseDate(text: string): string | null {
  const m = DATE_RE.exec(text);
  if (!m) return null;
  return isRealDate(Number(m[1]), Number(m[2]), Number(m[3])) ? text : null;
}

export function dateParts(date: string): [number, number, number] {
  return [Number(date.slice(0, 4)), Number(date.slice(5, 7)), Number(date.slice(8, 10))];
}

export function formatDate(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

/** Days since 1970-01-01 of a date. */
export function dayNumber(date: string): number {
  const [y, m, d] = dateParts(date);
  const t = new Date(0);
  t.setUTCFullYear(y, m - 1, d);
  return Math.round(t.getTime() / DAY_MS);
}

export function dateFromDayNumber(n: number): string {
  const t = new Date(n * DAY_MS);
  return formatDate(t.getUTCFullYear(), t.getUTCMonth() + 1, t.getUTCDate());
}

export function addDays(date: string, days: number): string {
  return dateFromDayNumber(dayNumber(date) + days);
}

/** 0 for Monday through 6 for Sunday. */
export function weekdayIndex(date: string): number {
  return (((dayNumber(date) + 3) % 7) + 7) % 7; // 1970-01-01 was a Thursday
}

export function mondayOf(date: string): string {
  return addDays(date, -weekdayIndex(date));
}

/** The ISO 8601 week of a date: weeks start on Monday and week 1 holds the year's first Thursday. */
export function isoWeek(date: string): { year: number; week: number } {
  const thursday = addDays(date, 3 - weekdayIndex(date));
  const year = dateParts(thursday)[0];
  const firstOfYear = dayNumber(formatDate(year, 1, 1));
  return { year, week: Math.floor((dayNumber(thursday) - firstOfYear) / 7) + 1 };
}

/** First day of the month of a date. */
export function monthStart(date: string): string {
  return date.slice(0, 8) + '01';
}

/** The same day of the month `months` later, clamped to the month's last day. */
export function addMonths(date: string, months: number): string {
  const [y, m, d] = dateParts(date);
  const index = y * 12 + (m - 1) + months;
  const year = Math.floor(index / 12);
  const month = (index % 12) + 1;
  return formatDate(year, month, Math.min(d, daysInMonth(year, month)));
}

export function monthLength(date: string): number {
  const [y, m] = dateParts(date);
  return daysInMonth(y, m);
}

/** The local date of a moment. */
export function localDate(moment: Date): string {
  return formatDate(moment.getFullYear(), moment.getMonth() + 1, moment.getDate());
}

/** Minutes after local midnight of a moment. */
export function localMinutes(moment: Date): number {
  return moment.getHours() * 60 + moment.getMinutes();
}

/** The local moment `minutes` after midnight of a date (minutes may pass 1440). */
export function localMoment(date: string, minutes = 0): Date {
  const [y, m, d] = dateParts(date);
  return new Date(y, m - 1, d, 0, minutes);
}

/** DD.MM.YYYY of a date. */
export function formatDateLocal(date: string): string {
  const [y, m, d] = dateParts(date);
  return `${String(d).padStart(2, '0')}.${String(m).padStart(2, '0')}.${String(y).padStart(4, '0')}`;
}
