// Transforms and prefills that write counting and dating chips into a note's text.

import { replaceChips, type Chip } from '../chips/grammar';
import { addDays, formatDate, isoWeek, isRealDate, mondayOf } from './dates';
import { formatDuration, parseDuration } from './durations';
import { formatNumber, parseNumber } from './numbers';
import { parsePlan, writePlan, type Plan } from './plan';

export type Conversion = 'toDurations' | 'toNumbers';

function hoursToMinutes(value: number): number | null {
  return Number.isFinite(value) && value >= 0 ? Math.round(value * 60) : null;
}

function minutesToHours(minutes: number): number {
  return Math.round((minutes / 60) * 100) / 100;
}

function convertPlan(plan: Plan, direction: Conversion): Plan | null {
  const from = direction === 'toDurations' ? 'num' : 'dur';
  if (plan.kind !== from) return null;
  const bound = (v: number | null): number | null | undefined =>
    v === null ? null : direction === 'toDurations' ? (hoursToMinutes(v) ?? undefined) : minutesToHours(v);
  const min = bound(plan.min);
  const max = bound(plan.max);
  if (min === undefined || max === undefined) return null;
  return { ...plan, kind: direction === 'toDurations' ? 'dur' : 'num', min, max };
}

/** The written replacement of one chip, or undefined when it does not convert. */
function convertChip(chip: Chip, direction: Conversion): string | undefined {
  if (direction === 'toDurations' && (chip.kind === 'num' || chip.kind === 'sum')) {
    const minutes = hoursToMinutes(parseNumber(chip.content)!);
    if (minutes === null) return undefined;
    return `${chip.kind === 'num' ? '+tnum' : '=tsum'}[${formatDuration(minutes)}]`;
  }
  if (direction === 'toNumbers' && (chip.kind === 'tnum' || chip.kind === 'tsum')) {
    const hours = minutesToHours(parseDuration(chip.content)!);
    return `${chip.kind === 'tnum' ? '+num' : '=sum'}[${formatNumber(hours)}]`;
  }
  if (chip.kind === 'plan') {
    const parsed = parsePlan(chip.content);
    const converted = parsed.ok ? convertPlan(parsed.plan, direction) : null;
    return converted ? `=plan[${writePlan(converted)}]` : undefined;
  }
  return undefined;
}

/** Converts the number and duration chips (and plans) of a text; `count` is how many changed (the menu's count). */
export function convertChips(text: string, direction: Conversion): { text: string; count: number } {
  let count = 0;
  const out = replaceChips(
    text,
    (chip) => {
      const next = convertChip(chip, direction);
      if (next !== undefined) count += 1;
      return next;
    },
    { escaped: true, kinds: ['num', 'sum', 'tnum', 'tsum', 'plan'] },
  );
  return { text: out, count };
}

export interface DateFinding {
  start: number;
  end: number;
  text: string;
  chip: string;
}

const PLAIN_DATE_RE = /(?<![\d.])(\d{2})\.(\d{2})\.(\d{4})(?![\d.])/g;

/** Dates written DD.MM.YYYY that are real dates, each with the "!when" chip it becomes. */
export function findPlainDates(text: string): DateFinding[] {
  const found: DateFinding[] = [];
  for (const m of text.matchAll(PLAIN_DATE_RE)) {
    const [d, mo, y] = [Number(m[1]), Number(m[2]), Number(m[3])];
    if (!isRealDate(y, mo, d)) continue;
    found.push({ start: m.index, end: m.index + m[0].length, text: m[0], chip: `!when[${formatDate(y, mo, d)}]` });
  }
  return found;
}

/** Replaces, from the last to the first, each finding whose text is still where it was. */
export function applyDateFindings(text: string, findings: readonly DateFinding[]): string {
  let out = text;
  for (const f of [...findings].sort((a, b) => b.start - a.start)) {
    if (out.slice(f.start, f.end) === f.text) out = out.slice(0, f.start) + f.chip + out.slice(f.end);
  }
  return out;
}

/** Lines of the "Shopping List" prefill. */
export function shoppingListLines(): string[] {
  const lines = ['- ShoppingList =sum[0]'];
  for (let i = 1; i <= 10; i++) lines.push(`  - [ ] Product${i} +num[0]`);
  return lines;
}

/** Lines of the "Work Week" prefill for the ISO week that holds `date`. */
export function workWeekLines(date: string): string[] {
  const lines = [`- Week ${isoWeek(date).week} =tsum[00:00]`];
  const monday = mondayOf(date);
  for (let i = 0; i < 7; i++) {
    lines.push(`  - !when[${addDays(monday, i)}] =tsum[00:00]`, '    - +tnum[00:00] TASK');
  }
  return lines;
}
