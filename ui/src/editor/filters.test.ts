import { afterEach, describe, expect, it, vi } from 'vitest';
import { branchTags, createFilterTimers, hiddenRows, type FilterRow } from './filters';
import { readFilter } from './viewstate';

const row = (text: string, tags: string[] = [], checked: boolean | null = null, children: FilterRow[] = []): FilterRow => ({ text, tags, checked, children });

const rows: FilterRow[] = [
  row('done task', ['work'], true),
  row('open task', ['home'], false),
  row('plain row', []),
  row('parent', [], null, [row('child work', ['work'], false), row('child other', ['misc'])]),
];

describe('branch filters', () => {
  it.each([
    ['boxes open hides checked tasks and keeps rows without a box', { boxes: 'open' }, [[0]]],
    ['boxes done hides unchecked tasks', { boxes: 'done' }, [[1], [3, 0]]],
    ['a tag keeps the parents of a match', { tags: ['work'] }, [[1], [2], [3, 1]]],
    ['match all needs every tag', { tags: ['work', 'home'], match: 'all' }, [[0], [1], [2], [3]]],
    ['not excludes', { not: ['work'] }, [[0], [3, 0]]],
    ['text is trimmed and case-insensitive', { text: '  CHILD o ' }, [[0], [1], [2], [3, 0]]],
  ])('%s', (_name, filter, hidden) => {
    expect(hiddenRows(rows, readFilter(filter))).toEqual(hidden);
  });

  it('a row being edited stays visible', () => {
    expect(hiddenRows(rows, readFilter({ boxes: 'open' }), (p) => p.join() === '0')).toEqual([]);
  });

  it('lists tags by count, then name', () => {
    expect(branchTags(rows)).toEqual([
      { tag: 'work', count: 2 },
      { tag: 'home', count: 1 },
      { tag: 'misc', count: 1 },
    ]);
  });
});

describe('filter timers', () => {
  afterEach(() => vi.useRealTimers());

  it('send the latest filter of each branch 500 ms after its last change, for the note it was made in', () => {
    vi.useFakeTimers();
    const send = vi.fn();
    const timers = createFilterTimers(send);
    timers.change('n1', 'li/h:#a', readFilter({ text: 'x' }));
    vi.advanceTimersByTime(300);
    timers.change('n1', 'li/h:#a', readFilter({ text: 'xy' }));
    timers.change('n1', 'li/h:#b', null);
    vi.advanceTimersByTime(499);
    expect(send).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(send.mock.calls).toEqual([
      ['n1', 'li/h:#a', readFilter({ text: 'xy' })],
      ['n1', 'li/h:#b', null],
    ]);
  });
});
