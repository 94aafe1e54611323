import { describe, expect, it } from 'vitest';
import { continuationPieces, readNoteEntries, type CalendarEntry } from './entries';
import { applyEdits, recomputeTsums, writeNewWhen, type CalendarEdit } from './rewrite';
import { endLabel, entryTimeLabel, initialScrollPx, monthGrid, workday, packColumns, periodDays, placeAll, stepAnchor, suggestedStart, weekRange } from './layout';
import { branchIds, cycleTag, passesTags, passesToggles, tagFilterSummary, type TagFilter } from './filters';
import { readCalendarState } from './state';
import { createCalendarReader } from './reader';
import { cleanLine } from './lines';

const NOW = new Date(2026, 9, 20, 12, 0); // Tuesday 20.10.2026 12:00 local
const read = (content: string, title = 'Log', tags: string[] = []) =>
  readNoteEntries({ id: 'n', title, content, tags }, { now: NOW, path: `Root › ${title}`, catalogue: new Set(['Ops']) });
const pick = (e: CalendarEntry) => ({ line: e.line, kind: e.kind, date: e.date, start: e.start, end: e.end, title: e.title });

describe('reading entries', () => {
  it('dates nested lines from a day header and gives the header no entry', () => {
    const { entries } = read('intro\n- !when[2026-10-19]\n  - Standup !when[10:00-11:00]\n');
    expect(entries.map(pick)).toEqual([{ line: 2, kind: 'event', date: '2026-10-19', start: 600, end: 660, title: 'Standup' }]);
    expect(entries[0]).toMatchObject({ minutes: 60, inheritedDay: '2026-10-19', when: '10:00-11:00', matchText: '10:00–11:00' });
  });

  it('carries the day of a heading and of the first line, and skips fences', () => {
    const content = [
      '# Trip !when[2026-10-22]',
      '```',
      '- !when[2026-10-01T10:00] in code',
      '```',
      'Pack +tnum[00:30]',
      '## Day two',
      '- [ ] Call #tag[Ops] !when[09:00]',
    ].join('\n');
    const { entries } = read(content);
    expect(entries.map(pick)).toEqual([
      { line: 0, kind: 'allday', date: '2026-10-22', start: undefined, end: undefined, title: 'Trip' },
      { line: 4, kind: 'unplaced', date: '2026-10-22', start: undefined, end: undefined, title: 'Pack' },
      { line: 6, kind: 'task', date: '2026-10-22', start: 540, end: undefined, title: 'Call #Ops' },
    ]);
    expect(entries[2].tags).toEqual(['Ops']);
  });

  it('resets the list stack at a line that is no list line', () => {
    const { entries } = read('- !when[2026-10-19]\ntext\n  - lost !when[10:00]\n');
    expect(entries).toEqual([]);
  });

  it('tells the kinds apart and counts minutes', () => {
    const { entries } = read(
      ['first line', '- a !when[2026-10-19T08:00-]', '- b @atak[x] !when[2026-10-19T09:00-10:00] +tnum[00:20] +tnum[00:05]', '- c !when[2026-10-19]'].join('\n'),
    );
    expect(entries.map((e) => [e.kind, e.minutes, e.allDay])).toEqual([
      ['running', 0, false],
      ['billing', 25, false],
      ['event', 0, true],
    ]);
  });

  it('lasts 180 minutes from 22:00 to 01:00 and continues on the next day', () => {
    const { entries } = read('- Late !when[2026-10-19T22:00-01:00]');
    expect(entries[0]).toMatchObject({ start: 1320, end: 1500, minutes: 180 });
    expect(continuationPieces(entries[0]).map((p) => [p.id, p.date, p.start, p.end])).toEqual([['n:0@2026-10-20', '2026-10-20', 0, 60]]);
    const long = read('- Long !when[2026-10-19T22:00-2026-10-21T01:00]').entries[0];
    expect(continuationPieces(long).map((p) => [p.date, p.start, p.end])).toEqual([
      ['2026-10-20', 0, 1440],
      ['2026-10-21', 0, 60],
    ]);
  });

  it.each([
    ['- [ ] past !when[2026-10-20T11:00]', true],
    ['- [ ] future !when[2026-10-20T13:00]', false],
    ['- [ ] ends later !when[2026-10-20T11:00-13:00]', false],
    ['- [ ] day before !when[2026-10-19]', true],
    ['- [ ] today !when[2026-10-20]', false],
    ['- [x] done !when[2026-10-19]', false],
    ['- [ ] deferred !status[deferred] !when[2026-10-19]', false],
    ['- not a task !when[2026-10-19]', false],
  ])('overdue: %j is %s', (line, overdue) => expect(read(line).entries[0].overdue).toBe(overdue));

  it('turns deadlines into due tasks and month dues', () => {
    const { entries, monthDues } = read('- Report !deadline[2026-10-20T11:59] !deadline[2026-10-19] !deadline[2026-11] !deadline[soon]');
    expect(entries.map((e) => [e.id, e.date, e.start, e.allDay, e.overdue, e.due, e.matchText])).toEqual([
      ['n:0:due', '2026-10-20', 719, false, true, true, '2026-10-20T11:59'],
      ['n:0:due2', '2026-10-19', undefined, true, true, true, '2026-10-19'],
    ]);
    expect(monthDues.map((d) => [d.month, d.title])).toEqual([['2026-11', 'Report']]);
  });

  it('keeps the note tags known to the catalogue after the line tags, once each', () => {
    expect(read('- x #tag[ops] !when[2026-10-19T09:00]', 'Log', ['Ops', 'Unknown']).entries[0].tags).toEqual(['ops']);
  });

  it('counts occurrences of one match text', () => {
    const { entries } = read('- a !when[2026-10-19T09:00]\n- b !when[2026-10-19T09:00]');
    expect(entries.map((e) => e.occurrence)).toEqual([0, 1]);
  });

  it('cleans lines into titles', () => {
    expect(cleanLine('  - [ ] **Call** `Anna` #tag[Ops] @rel[id=1|title=Plan B] @ref[A.B.] #ref[x] =sum[3]  +num[1]')).toBe(
      'Call Anna #Ops Plan B A.B.',
    );
  });
});

const entryOf = (content: string, line = 0) => read(content).entries.find((e) => e.line === line)!;
const edit = (content: string, line: number, e: CalendarEdit) => applyEdits(content, [{ entry: entryOf(content, line), edit: e }]);

describe('rewriting lines', () => {
  const day = '- !when[2026-10-19] =tsum[00:00]\n  - Work !when[10:00-11:00]\n';

  it('keeps a dateless value dateless within its day and writes the date on another day', () => {
    expect(edit(day, 1, { type: 'move', date: '2026-10-19', start: 780, end: 840, open: false }).content).toBe(
      '- !when[2026-10-19] =tsum[01:00]\n  - Work !when[13:00-14:00]\n',
    );
    expect(edit(day, 1, { type: 'move', date: '2026-10-20', start: 780, end: 900, open: false }).content).toBe(
      '- !when[2026-10-19] =tsum[02:00]\n  - Work !when[2026-10-20T13:00-15:00]\n',
    );
  });

  it('places a line with two durations: the first becomes the when, the second goes', () => {
    const content = '- !when[2026-10-19] =tsum[00:00]\n  - Fix  +tnum[00:30] bug +tnum[00:15] \n';
    const out = edit(content, 1, { type: 'place', date: '2026-10-19', start: 540, end: null });
    expect(out.content).toBe('- !when[2026-10-19] =tsum[00:45]\n  - Fix !when[09:00-09:45] bug\n');
  });

  it('marks a task done, removing its status chips, and recomputes the total above', () => {
    const content = '- Week =tsum[00:00]\n\t- [ ] Renew passport !status[deferred] !when[2026-10-19T09:00-10:30]\n';
    expect(edit(content, 1, { type: 'done', done: true }).content).toBe(
      '- Week =tsum[01:30]\n\t- [x] Renew passport !when[2026-10-19T09:00-10:30]\n',
    );
    const checked = '- [x] a !status[done] !status[failed] !when[2026-10-19]';
    expect(edit(checked, 0, { type: 'done', done: false }).content).toBe('- [ ] a !status[failed] !when[2026-10-19]');
  });

  it.each([
    ['- !when[2026-10-19]\n  - Run !when[08:00-]', { type: 'stop', at: new Date(2026, 9, 19, 9, 40) }, '  - Run !when[08:00-09:40]'],
    ['- !when[2026-10-19]\n  - Run !when[08:00-]', { type: 'stop', at: NOW }, '  - Run !when[2026-10-19T08:00-2026-10-20T12:00]'],
    ['- !when[2026-10-19]\n  - [ ]  !when[08:00-09:00] Call', { type: 'removeWhen' }, '  - [ ] Call'],
    ['- !when[2026-10-19]\n  - Call !when[08:00-09:00]', { type: 'unplace' }, '  - Call +tnum[01:00]'],
    ['- !when[2026-10-19]\n  - Call !when[08:00-09:00] +tnum[00:10]', { type: 'unplace' }, '  - Call +tnum[00:10]'],
    ['- !when[2026-10-19]\n  - Call !when\\[08:00]', { type: 'setWhen', value: '2026-10-19T09:30' }, '  - Call !when[09:30]'],
    ['- !when[2026-10-19]\n  - Call !when[08:00]', { type: 'setWhen', value: '2026-10-20T09:30' }, '  - Call !when[2026-10-20T09:30]'],
  ] as const)('%j with %j', (content, e, line) => expect(edit(content, 1, e as CalendarEdit).content.split('\n')[1]).toBe(line));

  it('writes nothing for a stale edit and applies the rest of the batch', () => {
    const content = '- a !when[2026-10-19T09:00]\n- b !when[2026-10-19T10:00]';
    const [a, b] = read(content).entries;
    const changed = content.replace('- a !when[2026-10-19T09:00]', '- a !when[2026-10-19T09:15]');
    const move: CalendarEdit = { type: 'move', date: '2026-10-19', start: 660, end: null, open: false };
    expect(applyEdits(changed, [{ entry: a, edit: move }, { entry: b, edit: move }])).toEqual({
      content: '- a !when[2026-10-19T09:15]\n- b !when[2026-10-19T11:00]',
      changed: true,
      stale: 1,
    });
    expect(applyEdits('', [{ entry: a, edit: move }])).toEqual({ content: '', changed: false, stale: 1 });
    expect(applyEdits('- a', [{ entry: a, edit: { type: 'done', done: true } }]).stale).toBe(1);
  });

  it('writes when values with and without dates', () => {
    expect(writeNewWhen({ date: '2026-10-19', start: 1320, end: 1500, open: false }, true)).toBe('2026-10-19T22:00-2026-10-20T01:00');
    expect(writeNewWhen({ date: '2026-10-19', start: 1320, end: 1440, open: false }, true)).toBe('22:00-24:00');
    expect(writeNewWhen({ date: '2026-10-19', start: 600, end: null, open: true }, false)).toBe('2026-10-19T10:00-');
  });

  it('totals =tsum lines to the first line no deeper, tabs as four spaces, fences left out', () => {
    const content = [
      '- Week =tsum[99:00]',
      '    - Mon =tsum[00:00]',
      '\t\t- a +tnum[01:00]',
      '',
      '\t- b !when[10:00-10:30]',
      '```',
      '  - +tnum[05:00]',
      '```',
      '- Next +tnum[02:00]',
    ].join('\n');
    expect(recomputeTsums(content).split('\n').slice(0, 2)).toEqual(['- Week =tsum[01:30]', '    - Mon =tsum[01:00]']);
  });
});

describe('layout', () => {
  it.each([
    ['en', '2026-03-02', '2026-03-08', '2 – 8 March 2026'],
    ['en', '2026-12-28', '2027-01-03', '28 December – 3 January 2027'],
    ['ru', '2026-12-28', '2027-01-03', '28 декабря – 3 января 2027'],
    ['ru', '2026-03-02', '2026-03-08', '2 – 8 марта 2026'],
  ])('names the week %s %s to %s as "%s"', (locale, first, last, label) => {
    expect(weekRange(first, last, locale)).toBe(label);
  });

  const timed = (start: number, end: number, id = `${start}`) => ({ entry: { id } as CalendarEntry, top: start, bottom: end });

  it('packs overlapping entries into columns per group', () => {
    const placed = packColumns([timed(540, 600, 'a'), timed(550, 560, 'b'), timed(570, 640, 'c'), timed(600, 610, 'd'), timed(700, 710, 'e')]);
    // b counts as 30 minutes, so it still runs when c starts; d takes the column that a left at 10:00.
    expect(placed.map((p) => `${p.entry.id}:${p.column}/${p.columns}`)).toEqual(['a:0/3', 'b:1/3', 'c:2/3', 'd:0/3', 'e:0/1']);
  });

  it('counts a short entry as 30 minutes when packing', () => {
    const placed = packColumns([timed(540, 545, 'a'), timed(560, 600, 'b')]);
    expect(placed.map((p) => p.column)).toEqual([0, 1]);
  });

  it.each([
    ['2027-02-10', 35, '2027-02-01'],
    ['2026-08-10', 42, '2026-07-27'],
    ['2026-10-01', 35, '2026-09-28'],
  ])('builds the month of %s with %i cells from %s', (anchor, cells, first) => {
    const grid = monthGrid(anchor);
    expect([grid.length, grid[0]]).toEqual([cells, first]);
  });

  it('steps periods and shows weeks from Monday across a year boundary', () => {
    expect(periodDays('week', '2027-01-01')).toEqual(['2026-12-28', '2026-12-29', '2026-12-30', '2026-12-31', '2027-01-01', '2027-01-02', '2027-01-03']);
    expect(stepAnchor('month', '2026-01-31', 1)).toBe('2026-02-28');
    expect(stepAnchor('week', '2026-12-30', 1)).toBe('2027-01-06');
  });

  it('labels ends past midnight', () => {
    expect([endLabel(660), endLabel(1440), endLabel(1500), endLabel(2880), endLabel(4320)]).toEqual(['11:00', '24:00', '01:00 (+1)', '24:00 (+1)', '24:00 (+2)']);
    expect(entryTimeLabel(read('- Late !when[2026-10-19T22:00-01:00]').entries[0], NOW)).toBe('22:00–01:00 (+1) · 03:00');
    expect(entryTimeLabel(read('- Run !when[2026-10-20T11:00-]').entries[0], NOW)).toBe('11:00– · 01:00');
  });

  it('suggests the end of the day\'s last block and places entries one after another', () => {
    const { entries } = read(
      ['- !when[2026-10-19]', '  - a !when[2026-10-18T23:00-02:07]', '  - b +tnum[00:10]', '  - c +tnum[01:00]'].join('\n'),
    );
    const timedEntries = entries.filter((e) => e.kind !== 'unplaced');
    expect(suggestedStart('2026-10-19', timedEntries, 540, NOW)).toEqual({ date: '2026-10-19', start: 135 });
    expect(suggestedStart('2026-10-21', timedEntries, 540, NOW)).toEqual({ date: '2026-10-21', start: 540 });
    const placed = placeAll('2026-10-19', entries.filter((e) => e.kind === 'unplaced'), timedEntries, 540, NOW);
    expect(placed.map((p) => [p.entry.title, p.date, p.start, p.end])).toEqual([
      ['b', '2026-10-19', 135, 150],
      ['c', '2026-10-19', 150, 210],
    ]);
    const late = read('- !when[2026-10-19]\n  - z !when[23:50-23:55]').entries;
    expect(suggestedStart('2026-10-19', late, 540, NOW)).toEqual({ date: '2026-10-20', start: 0 });
  });
});

describe('filters and state', () => {
  it('applies toggles and the tag filter', () => {
    const toggles = { timed: true, tasks: false, overdue: true, allday: true };
    expect(passesToggles({ overdue: true, kind: 'task', allDay: false }, toggles)).toBe(true);
    expect(passesToggles({ overdue: false, kind: 'task', allDay: false }, toggles)).toBe(false);
    const filter = { include: ['Ops', 'home'], exclude: ['Later'], mode: 'any' as const };
    expect(passesTags({ tags: ['ops'] }, filter)).toBe(true);
    expect(passesTags({ tags: ['ops'] }, { ...filter, mode: 'all' })).toBe(false);
    expect(passesTags({ tags: ['ops', 'later'] }, filter)).toBe(false);
    let f: TagFilter = { include: [], exclude: [], mode: 'any' };
    f = cycleTag(f, 'Ops');
    expect(f.include).toEqual(['Ops']);
    f = cycleTag(f, 'ops');
    expect([f.include, f.exclude]).toEqual([[], ['ops']]);
    expect(cycleTag(f, 'OPS').exclude).toEqual([]);
  });

  it('finds a branch by walking up the parents', () => {
    const notes = [
      { id: 'r', parent_id: null },
      { id: 'a', parent_id: 'r' },
      { id: 'b', parent_id: 'a' },
      { id: 'x', parent_id: null },
    ];
    expect([...branchIds('a', notes)].sort()).toEqual(['a', 'b']);
  });

  it('reads the stored view state, falling back value by value', () => {
    expect(readCalendarState('{"scope":"month","toggles":{"tasks":false,"timed":"no"},"anchor":"2026-02-30","tags":{"include":["Ops",3],"mode":"all"}}', '2026-10-20')).toEqual({
      scope: 'month',
      toggles: { timed: true, tasks: false, overdue: true, allday: true },
      branch: 'vault',
      anchor: '2026-10-20',
      tags: { include: ['Ops'], exclude: [], mode: 'all' },
    });
    expect(readCalendarState('not json', '2026-10-20').scope).toBe('week');
  });
});

describe('reading a vault', () => {
  it('parses only the notes that changed', () => {
    const reader = createCalendarReader();
    const notes = Array.from({ length: 50 }, (_, i) => ({ id: `n${i}`, parent_id: null, title: `N${i}`, content: `- x !when[2026-10-19T09:${String(i).padStart(2, '0')}]` }));
    expect(reader.read(notes, [], NOW).entries).toHaveLength(50);
    expect(reader.parsed).toBe(50);
    const edited = notes.map((n, i) => (i === 7 ? { ...n, content: n.content + ' more' } : n));
    expect(reader.read(edited, [], NOW).entries).toHaveLength(50);
    expect(reader.parsed).toBe(1);
    reader.read(edited, ['Ops'], NOW);
    expect(reader.parsed).toBe(50);
  });
});

describe('period line and working day', () => {
  it('summarises the tag filter', () => {
    expect(tagFilterSummary({ include: ['a', 'b'], exclude: ['c'], mode: 'all' })).toBe('#a + #b, not #c');
    expect(tagFilterSummary({ include: ['a', 'b'], exclude: [], mode: 'any' })).toBe('#a or #b');
    expect(tagFilterSummary({ include: [], exclude: [], mode: 'any' })).toBe('');
  });

  it('reads the working day with fallbacks and scrolls two hours before it', () => {
    expect(workday('08:30', '17:00')).toEqual({ start: 510, end: 1020, shaded: true });
    expect(workday('late', '25:00')).toEqual({ start: 540, end: 1080, shaded: true });
    expect(workday('18:00', '09:00').shaded).toBe(false);
    expect([initialScrollPx(540), initialScrollPx(60)]).toEqual([336, 0]);
  });
});
