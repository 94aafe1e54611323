import { describe, expect, it } from 'vitest';
import { readNoteEntries, type CalendarEntry } from './entries';
import { clickAction, dragEdit, dragMode, isDrag, menuItems, overdueStrip, placeFromValue, summarizeDay, whenFormValue } from './actions';
import { applyEdits } from './rewrite';

const NOW = new Date(2026, 9, 20, 12, 0);
const CONTENT = [
  '- !when[2026-10-19]',
  '  - [ ] Call !when[09:00-10:00]',
  '  - Run !when[11:00-]',
  '  - Log +tnum[00:40]',
  '  - Late !when[2026-10-19T22:00-01:00]',
  '  - Due !deadline[2026-10-18]',
].join('\n');
const entries = readNoteEntries({ id: 'n', title: 'T', content: CONTENT }, { now: NOW, path: 'T', catalogue: new Set() }).entries;
const byTitle = (t: string) => entries.find((e) => e.title === t && !e.due) ?? entries.find((e) => e.title === t)!;

describe('entry actions', () => {
  it.each([
    ['Call', ['open', 'done', 'setWhen', 'unplace', 'removeWhen'], 'setWhen'],
    ['Run', ['open', 'setWhen', 'stop', 'removeWhen'], 'setWhen'],
    ['Log', ['open', 'placeAt'], 'place'],
    ['Late', ['open', 'setWhen', 'unplace', 'removeWhen'], 'setWhen'],
    ['Due', ['open'], 'open'],
  ])('%s offers %j and a click does %s', (title, items, click) => {
    expect(menuItems(byTitle(title))).toEqual(items);
    expect(clickAction(byTitle(title))).toBe(click);
  });

  it('opens the when form with the date put in front of a dateless value', () => {
    expect(whenFormValue(byTitle('Call'))).toBe('2026-10-19T09:00-10:00');
    expect(whenFormValue(byTitle('Late'))).toBe('2026-10-19T22:00-01:00');
    expect(whenFormValue(byTitle('Log'))).toBeNull();
  });

  it('places from the form at the value, ending at its end or after the minutes', () => {
    const log = byTitle('Log');
    expect(placeFromValue(log, '2026-10-19T13:00')).toEqual({ type: 'place', date: '2026-10-19', start: 780, end: 820 });
    expect(placeFromValue(log, '2026-10-19T13:00-15:00')).toEqual({ type: 'place', date: '2026-10-19', start: 780, end: 900 });
    expect(placeFromValue(log, '13:00')).toBeNull();
    expect(placeFromValue(log, '2026-10-19')).toBeNull();
  });

  it('lists overdue entries by date and start', () => {
    expect(overdueStrip(entries).map((e) => e.title)).toEqual(['Due', 'Call']);
  });

  it('sums a day without counting continuation pieces', () => {
    const day = entries.filter((e) => e.date === '2026-10-19');
    const s = summarizeDay(day, (e) => (e.kind === 'task' ? '#f00' : null));
    expect(s).toMatchObject({ minutes: 60 + 40 + 180, unplacedMinutes: 40, running: true, overdue: 1, openTasks: 1, colors: ['#f00'] });
  });
});

describe('dragging', () => {
  it('needs 4 pixels to start a drag', () => {
    expect([isDrag(3, 0), isDrag(2, 2), isDrag(0, 4)]).toEqual([false, false, true]);
  });

  it('chooses move, resize or place by the entry and the grabbed edge', () => {
    expect([dragMode(byTitle('Call'), true), dragMode(byTitle('Call'), false), dragMode(byTitle('Run'), true), dragMode(byTitle('Late'), true), dragMode(byTitle('Log'), false), dragMode(byTitle('Due'), false)]).toEqual([
      'resize',
      'move',
      'move',
      'move',
      'place',
      null,
    ]);
  });

  it('moves with snapping and the grab offset, and keeps a dateless value dateless on its own day', () => {
    const call = byTitle('Call');
    const sameDay = dragEdit(call, 'move', '2026-10-19', 14 * 60 + 7, 20);
    expect(sameDay).toEqual({ type: 'move', date: '2026-10-19', start: 825, end: 885, open: false });
    expect(applyEdits(CONTENT, [{ entry: call, edit: sameDay! }]).content.split('\n')[1]).toBe('  - [ ] Call !when[13:45-14:45]');
    const otherDay = dragEdit(call, 'move', '2026-10-21', 540);
    expect(applyEdits(CONTENT, [{ entry: call, edit: otherDay! }]).content.split('\n')[1]).toBe('  - [ ] Call !when[2026-10-21T09:00-10:00]');
    expect(dragEdit(call, 'move', '2026-10-19', 545)).toBeNull();
    expect(dragEdit(byTitle('Run'), 'move', '2026-10-19', 600)).toEqual({ type: 'move', date: '2026-10-19', start: 600, end: null, open: true });
  });

  it('resizes between start + 15 and 24:00, and places at least 15 minutes', () => {
    const call = byTitle('Call') as CalendarEntry;
    expect(dragEdit(call, 'resize', '2026-10-19', 541)).toMatchObject({ end: 555 });
    expect(dragEdit(call, 'resize', '2026-10-19', 1500)).toMatchObject({ end: 1440 });
    expect(dragEdit(call, 'resize', '2026-10-19', 602)).toBeNull();
    expect(dragEdit(byTitle('Log'), 'place', '2026-10-20', 1439)).toEqual({ type: 'place', date: '2026-10-20', start: 1425, end: 1465 });
  });
});
