import { describe, expect, it } from 'vitest';
import { entry } from '../notes/fixture';
import { cleanLine, longestPieceBetweenChips } from './clean';
import { deadlineTime, evaluateSteps, scopeAfterChange, stepLabel, termStep, visibleInSearch, type SearchStep } from './steps';

const now = Date.parse('2024-06-10T12:00:00Z');
const ctx = { now, conflicts: new Set(['c']) };

const notes = [
  entry({ id: 'p', title: 'Parent' }),
  entry({ id: 'f', parent_id: 'p', title: 'Foo list', content: 'first foo\nfoo and bar foo\nbar alone\nfoo bar', updated_at: '2024-06-09 12:00:00' }),
  entry({ id: 'c', title: 'Conflicted', content: '- [ ] call **Ann** +num[3]\n- [x] done\n* [ ] later !status[done]', updated_at: '2024-01-01T00:00:00Z' }),
  entry({ id: 'd', title: 'Dates', content: 'ship !deadline[2024-06-12] and !deadline[2024-06-11]\nold !deadline[2024-06-01]\nbad !deadline[2024-02-30]' }),
];

function run(steps: SearchStep[]) {
  const out = evaluateSteps(notes, steps, ctx);
  return Object.fromEntries([...out].map(([id, hits]) => [id, hits.map((h) => [h.index, h.text, h.matchText, h.occurrence])]));
}

describe('search steps', () => {
  it('finds title and content lines, two matches on one line giving one hit', () => {
    expect(run([{ kind: 'term', scope: 'full', term: 'FOO' }])).toEqual({
      f: [
        [-1, 'Foo list', 'FOO', 0],
        [0, 'first foo', 'FOO', 0],
        [10, 'foo and bar foo', 'FOO', 1],
        [36, 'foo bar', 'FOO', 3],
      ],
    });
  });

  it('keeps to the scope', () => {
    expect(Object.keys(run([{ kind: 'term', scope: 'title', term: 'list' }]))).toEqual(['f']);
    expect(run([{ kind: 'term', scope: 'content', term: 'list' }])).toEqual({});
    expect(run([{ kind: 'term', scope: 'title', term: 'foo' }]).f).toEqual([[-1, 'Foo list', 'foo', 0]]);
  });

  it('narrows to the lines the previous step found', () => {
    const steps: SearchStep[] = [{ kind: 'term', scope: 'full', term: 'foo' }, { kind: 'term', scope: 'hits', term: 'bar' }];
    expect(run(steps)).toEqual({ f: [[10, 'foo and bar foo', 'bar', 0], [36, 'foo bar', 'bar', 2]] });
  });

  it('finds nothing narrowing after a step that has no hits', () => {
    expect(Object.keys(run([{ kind: 'recents', days: 2 }]))).toEqual(['f']);
    expect(run([{ kind: 'recents', days: 2 }, { kind: 'term', scope: 'hits', term: 'foo' }])).toEqual({});
  });

  it('keeps unchecked tasks, without status chips, with the longest piece between chips', () => {
    expect(run([{ kind: 'action_points_unchecked' }])).toEqual({ c: [[0, 'call Ann +num[3]', 'call Ann', 0]] });
  });

  it('keeps conflicted notes and their hits', () => {
    expect(run([{ kind: 'action_points_unchecked' }, { kind: 'conflicts' }])).toEqual({ c: [[0, 'call Ann +num[3]', 'call Ann', 0]] });
  });

  it('takes the first accepted deadline of a line', () => {
    const upcoming = run([{ kind: 'deadline', mode: 'upcoming', days: 7 }]);
    expect(upcoming).toEqual({ d: [[0, 'ship 📅 2024-06-12 and 📅 2024-06-11', '2024-06-12', 0]] });
    const overdue = run([{ kind: 'deadline', mode: 'overdue' }]);
    expect(overdue.d.map((h) => h[2])).toEqual(['2024-06-01']);
  });
});

describe('search pieces', () => {
  it.each([
    ['## **Bold** and *em* `code`', 'Bold and em code'],
    ['- [ ] task', 'task'],
    ['* [x] done', 'done'],
    ['+ item', 'item'],
    ['12. numbered', 'numbered'],
    ['see @rel[id=ab|title=Other note]  now', 'see Other note now'],
    ['due !deadline\\[2024-01-02] !status[done]', 'due 📅 2024-01-02'],
    ['* not emphasis *', 'not emphasis *'],
  ])('cleans %j', (line, want) => {
    expect(cleanLine(line)).toBe(want);
  });

  it('picks the longest piece between chips', () => {
    expect(longestPieceBetweenChips('a +num[1] longer bit #tag[x] mid')).toBe('longer bit');
    expect(longestPieceBetweenChips('#tag[x] +num[2]')).toBeNull();
  });

  it.each([
    ['2024', [2024, 0, 1, 0, 0]],
    ['2024-03', [2024, 2, 1, 0, 0]],
    ['2024-03-05T14:07', [2024, 2, 5, 14, 7]],
    ['2024-02-30', null],
    ['24-03-05', null],
    ['2024-03-05T25:00', null],
  ])('reads the deadline %s', (value, want) => {
    expect(deadlineTime(value)).toBe(want === null ? null : new Date(...(want as [number, number, number, number, number])).getTime());
  });

  it('labels steps and sets the scope', () => {
    expect(
      [
        { kind: 'term', scope: 'hits', term: 'x' },
        { kind: 'recents', days: 7 },
        { kind: 'deadline', mode: 'upcoming', days: 3 },
        { kind: 'deadline', mode: 'overdue' },
        { kind: 'conflicts' },
        { kind: 'action_points_unchecked' },
      ].map((s) => stepLabel(s as SearchStep)),
    ).toEqual(['H:x', 'R7', 'D3', 'D:overdue', '⚠', '✓']);
    expect(scopeAfterChange([])).toBe('full');
    expect(scopeAfterChange([{ kind: 'conflicts' }])).toBe('hits');
    expect(termStep('  ', 'full', [])).toBeNull();
    expect(termStep('x', 'hits', [])).toBeNull();
    expect(termStep(' x ', 'title', [])).toEqual({ kind: 'term', scope: 'title', term: 'x' });
  });

  it('shows the ancestors of matches', () => {
    const byId = (id: string) => notes.find((n) => n.id === id);
    const { visible, ancestors } = visibleInSearch(byId, ['f']);
    expect([...visible].sort()).toEqual(['f', 'p']);
    expect([...ancestors]).toEqual(['p']);
  });
});
