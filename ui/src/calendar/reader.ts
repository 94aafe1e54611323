// Reading the calendar entries of every note, each note read again only when something it depends on changed: its
// content, title, path or tags, the tag catalogue, or the calendar's "now".

import { breadcrumbOf, notesById, type NoteLike } from '../chips/refindex';
import { readNoteEntries, type CalendarEntry, type CalendarNote, type MonthDue } from './entries';

export interface CalendarSourceNote extends CalendarNote, NoteLike {
  content: string;
}

interface Cached {
  content: string;
  title: string;
  path: string;
  tags: string;
  result: { entries: CalendarEntry[]; monthDues: MonthDue[] };
}

export interface CalendarReader {
  read(notes: readonly CalendarSourceNote[], catalogue: readonly string[], now: Date): { entries: CalendarEntry[]; monthDues: MonthDue[] };
  /** How many notes the last read parsed (the rest came from the cache). */
  readonly parsed: number;
}

export function createCalendarReader(): CalendarReader {
  let cache = new Map<string, Cached>();
  let context = '';
  let parsed = 0;
  return {
    get parsed() {
      return parsed;
    },
    read(notes, catalogue, now) {
      const key = `${now.getTime()}\u0000${catalogue.join('\u0000')}`;
      if (key !== context) cache = new Map();
      context = key;
      const catalogueSet = new Set(catalogue);
      const byId = notesById(notes);
      const next = new Map<string, Cached>();
      const entries: CalendarEntry[] = [];
      const monthDues: MonthDue[] = [];
      parsed = 0;
      for (const note of notes) {
        const path = breadcrumbOf(note.id, byId).join(' › ');
        const tags = (note.tags ?? []).join('\u0000');
        let hit = cache.get(note.id);
        if (!hit || hit.content !== note.content || hit.title !== note.title || hit.path !== path || hit.tags !== tags) {
          hit = { content: note.content, title: note.title, path, tags, result: readNoteEntries(note, { now, path, catalogue: catalogueSet }) };
          parsed += 1;
        }
        next.set(note.id, hit);
        entries.push(...hit.result.entries);
        monthDues.push(...hit.result.monthDues);
      }
      cache = next;
      return { entries, monthDues };
    },
  };
}
