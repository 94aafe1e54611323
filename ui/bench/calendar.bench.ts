// Reading a large vault for the week view: 10,000 notes holding 5,000 dated lines, read once cold and again after
// one note changed (the cache keeps the other 9,999). Run with `npm run bench` in ui/.
import { bench, describe } from 'vitest';
import { createCalendarReader, type CalendarSourceNote } from '../src/calendar/reader';
import { periodDays } from '../src/calendar/layout';
import { passesToggles } from '../src/calendar/filters';

const NOW = new Date(2026, 9, 20, 12, 0);
const NOTES: CalendarSourceNote[] = Array.from({ length: 10_000 }, (_, i) => {
  const dated = i % 2 === 0;
  const day = String(12 + (i % 14)).padStart(2, '0');
  const lines = ['# Notes', 'Some plain text that mentions nothing dated.', '- a list item', '  - a nested one'];
  if (dated) lines.push(`- [ ] Task ${i} #tag[Ops] !when[2026-10-${day}T${String(8 + (i % 10)).padStart(2, '0')}:00-${String(9 + (i % 10)).padStart(2, '0')}:30]`);
  return { id: `n${i}`, parent_id: i < 100 ? null : `n${i % 100}`, title: `Note ${i}`, content: lines.join('\n') };
});
const WEEK = new Set(periodDays('week', '2026-10-20'));
const TOGGLES = { timed: true, tasks: true, overdue: true, allday: true };

function weekView(reader: ReturnType<typeof createCalendarReader>, notes: CalendarSourceNote[]) {
  return reader.read(notes, ['Ops'], NOW).entries.filter((e) => WEEK.has(e.date) && passesToggles(e, TOGGLES));
}

describe('calendar week view of 10,000 notes', () => {
  bench('cold read', () => {
    weekView(createCalendarReader(), NOTES);
  });

  const warm = createCalendarReader();
  weekView(warm, NOTES);
  let flip = 0;
  bench('re-read after one edit', () => {
    flip += 1;
    const edited = NOTES.slice();
    edited[42] = { ...edited[42], content: `${edited[42].content}\nedit ${flip}` };
    weekView(warm, edited);
  });
});
