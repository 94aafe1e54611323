// Calendar entries read from the lines of one note.
//
// Lines in code fences and blank lines are skipped. A stack of enclosing list lines (a list line first pops the
// entries at least as deep as itself; any other line empties it) and a stack of enclosing headings (a heading first
// pops the levels at least as high) carry the date each line set; a line's inherited day is the innermost dated list
// entry's date, else the innermost dated heading's. A line is placed by its first "!when" value with a date, else by
// its first one without a date when it has an inherited day. A list line whose value is a bare day and whose text is
// otherwise empty only dates the lines under it. A line with "+tnum" chips and an inherited day but no usable value is
// "unplaced" on that day. Each "!deadline" of a day or a minute gives a due task; one of a month, a month-due entry.

import { scanChips, type Chip } from '../chips/grammar';
import { addDays, dayNumber, localMoment, parseDate } from '../values/dates';
import { parseDuration, parseTimeOfDay } from '../values/durations';
import { formatWhenLocal, parseWhen, windowLength, type WhenValue } from '../values/when';
import { cleanLine, isFenceLine, readLine } from './lines';

export type EntryKind = 'running' | 'task' | 'billing' | 'allday' | 'event' | 'unplaced';

export interface CalendarEntry {
  id: string;
  noteId: string;
  noteTitle: string;
  path: string;
  line: number;
  /** The line's text when it was read: an edit of a line that no longer reads so is stale. */
  lineText: string;
  date: string;
  start?: number;
  end?: number;
  allDay: boolean;
  kind: EntryKind;
  title: string;
  minutes: number;
  checklist: boolean;
  done: boolean;
  closed: boolean;
  overdue: boolean;
  due: boolean;
  matchText: string;
  occurrence: number;
  when: string | null;
  inheritedDay: string | null;
  tags: string[];
}

export interface MonthDue {
  noteId: string;
  line: number;
  month: string;
  title: string;
  done: boolean;
  matchText: string;
  occurrence: number;
  tags: string[];
}

export interface CalendarNote {
  id: string;
  title: string;
  content: string;
  /** The note's own tag names. */
  tags?: readonly string[] | null;
}

export interface ReadContext {
  now: Date;
  /** Ancestors' titles and the note's joined by " › ". */
  path: string;
  /** Names of the tags in the catalogue. */
  catalogue: ReadonlySet<string>;
}

interface StackEntry {
  depth: number;
  date: string | null;
  title?: string;
}

function innermostDate(stack: readonly StackEntry[]): string | null {
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i].date !== null) return stack[i].date;
  return null;
}

function uniqueTags(names: readonly string[]): string[] {
  const seen = new Set<string>();
  return names.filter((n) => {
    const key = n.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function startOf(value: WhenValue): number | undefined {
  if (value.kind === 'moment') return value.time;
  if (value.kind === 'window' || value.kind === 'open') return value.start;
  return undefined;
}

function endOf(value: WhenValue): number | undefined {
  if (value.kind !== 'window') return undefined;
  return value.start + windowLength(value)!;
}

const END_OF_DAY = 24 * 60 * 60_000 - 1000;

/** Lines without any of these chips give no entry and set no date. */
const DATED_RE = /!when\\?\[|\+tnum\\?\[|!deadline\\?\[/;

export function readNoteEntries(note: CalendarNote, ctx: ReadContext): { entries: CalendarEntry[]; monthDues: MonthDue[] } {
  const entries: CalendarEntry[] = [];
  const monthDues: MonthDue[] = [];
  const listStack: StackEntry[] = [];
  const headingStack: StackEntry[] = [];
  const noteTags = (note.tags ?? []).filter((t) => ctx.catalogue.has(t));
  const counter = () => {
    const seen = new Map<string, number>();
    return (text: string) => {
      const n = seen.get(text) ?? 0;
      seen.set(text, n + 1);
      return n;
    };
  };
  const occurrence = counter();
  const dueOccurrence = counter();
  let fenced = false;
  let firstConsidered = true;
  const lines = note.content.split('\n');

  lines.forEach((raw, lineNo) => {
    const lineText = raw.replace(/\r$/, '');
    if (isFenceLine(lineText)) {
      fenced = !fenced;
      return;
    }
    if (fenced || lineText.trim() === '') return;
    const isFirst = firstConsidered;
    firstConsidered = false;

    const shape = readLine(lineText);
    if (shape.type === 'list') {
      while (listStack.length > 0 && listStack[listStack.length - 1].depth >= shape.indent) listStack.pop();
    } else {
      listStack.length = 0;
      if (shape.type === 'heading') {
        while (headingStack.length > 0 && headingStack[headingStack.length - 1].depth >= shape.level) headingStack.pop();
      }
    }
    const inherited = innermostDate(listStack) ?? innermostDate(headingStack);
    if (!DATED_RE.test(lineText)) {
      // Nothing on the line can give an entry or a date; it only takes its place on its stack.
      if (shape.type === 'list') listStack.push({ depth: shape.indent, date: null });
      else if (shape.type === 'heading') headingStack.push({ depth: shape.level, date: null, title: cleanLine(lineText) });
      return;
    }

    const chips = scanChips(lineText, { escaped: true });
    const of = (kind: Chip['kind']) => chips.filter((c) => c.kind === kind);
    const whens = of('when').map((c) => ({ text: c.content, value: parseWhen(c.content)! }));
    const tnums = of('tnum');
    const tnumSum = tnums.reduce((a, c) => a + parseDuration(c.content)!, 0);
    const statuses = of('status').map((c) => c.content);
    const task = shape.type === 'list' && shape.box !== null;
    const done = (shape.type === 'list' && shape.box?.checked === true) || statuses.includes('done');
    const closed = done || statuses.length > 0;
    const billing = /@atak\\?\[[^\]\n]*\]/.test(lineText);
    const tags = uniqueTags([...of('tag').map((c) => c.content), ...noteTags]);
    const cleaned = cleanLine(lineText);
    const title = cleaned || headingStack[headingStack.length - 1]?.title || note.title;
    const base = {
      noteId: note.id,
      noteTitle: note.title,
      path: ctx.path,
      line: lineNo,
      lineText,
      checklist: task,
      done,
      closed,
      inheritedDay: inherited,
      tags,
    };

    const used = whens.find((w) => w.value.date !== undefined) ?? (inherited ? whens.find((w) => w.value.date === undefined) : undefined);
    let setDate: string | null = null;
    if (used && !(shape.type === 'list' && used.value.kind === 'day' && cleaned === '')) {
      const value = used.value;
      const date = value.date ?? inherited!;
      const start = startOf(value);
      const end = endOf(value);
      const allDay = value.kind === 'day';
      const kind: EntryKind =
        value.kind === 'open'
          ? 'running'
          : task
            ? 'task'
            : billing
              ? 'billing'
              : allDay && (shape.type === 'heading' || isFirst)
                ? 'allday'
                : 'event';
      const dueAt = end ?? start;
      const dueMoment = dueAt !== undefined ? localMoment(date, dueAt).getTime() : localMoment(date).getTime() + END_OF_DAY;
      const matchText = formatWhenLocal(value);
      entries.push({
        ...base,
        id: `${note.id}:${lineNo}`,
        date,
        ...(start !== undefined ? { start } : {}),
        ...(end !== undefined ? { end } : {}),
        allDay,
        kind,
        title: kind === 'allday' ? cleaned || note.title : title,
        minutes: tnums.length > 0 ? tnumSum : (windowLength(value) ?? 0),
        overdue: task && !closed && dueMoment < ctx.now.getTime(),
        due: false,
        matchText,
        occurrence: occurrence(matchText),
        when: used.text,
      });
      setDate = date;
    } else if (used) {
      setDate = used.value.date ?? inherited;
    } else if (tnums.length > 0 && inherited) {
      entries.push({
        ...base,
        id: `${note.id}:${lineNo}`,
        date: inherited,
        allDay: false,
        kind: 'unplaced',
        title,
        minutes: tnumSum,
        overdue: false,
        due: false,
        matchText: title,
        occurrence: occurrence(title),
        when: null,
      });
    }

    of('deadline').forEach((chip, k) => {
      const m = /^(\d{4}-\d{2}-\d{2})(?:T([0-2]\d:[0-5]\d))?$/.exec(chip.content);
      if (m && parseDate(m[1])) {
        const time = m[2] !== undefined ? parseTimeOfDay(m[2])! : undefined;
        const dueMoment = localMoment(m[1], time ?? 23 * 60 + 59).getTime() + 59_000;
        entries.push({
          ...base,
          id: `${note.id}:${lineNo}:due${k > 0 ? k + 1 : ''}`,
          date: m[1],
          ...(time !== undefined ? { start: time } : {}),
          allDay: time === undefined,
          kind: 'task',
          title,
          minutes: 0,
          overdue: !closed && dueMoment < ctx.now.getTime(),
          due: true,
          matchText: chip.content,
          occurrence: occurrence(chip.content),
          when: null,
        });
      } else if (/^\d{4}-(0[1-9]|1[0-2])$/.test(chip.content)) {
        monthDues.push({
          noteId: note.id,
          line: lineNo,
          month: chip.content,
          title,
          done,
          matchText: chip.content,
          occurrence: dueOccurrence(chip.content),
          tags,
        });
      }
    });

    if (shape.type === 'list') listStack.push({ depth: shape.indent, date: setDate });
    else if (shape.type === 'heading') headingStack.push({ depth: shape.level, date: setDate, title: cleaned });
  });
  return { entries, monthDues };
}

/** The pieces of an entry that runs past midnight, drawn on the following days from 00:00. */
export function continuationPieces(entry: CalendarEntry): CalendarEntry[] {
  if (entry.start === undefined || entry.end === undefined || entry.end <= 1440) return [];
  const pieces: CalendarEntry[] = [];
  for (let day = 1; entry.end > day * 1440; day++) {
    const date = addDays(entry.date, day);
    pieces.push({ ...entry, id: `${entry.id}@${date}`, date, start: 0, end: Math.min(1440, entry.end - day * 1440) });
  }
  return pieces;
}

/** Whole days from one date to another. */
export function daysBetween(from: string, to: string): number {
  return dayNumber(to) - dayNumber(from);
}
