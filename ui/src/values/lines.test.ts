import { describe, expect, it } from 'vitest';
import type { List } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { removeStatusChips, setLineStatus, setTaskDone, statusStyle } from './statuses';
import { applyDateFindings, convertChips, findPlainDates, shoppingListLines, workWeekLines } from './transforms';
import {
  addedUpPlanOf,
  addedUpPlanUpdates,
  itemsInnerFirst,
  itemsOfMarkdownList,
  lineMeasure,
  totalUpdates,
  type TextLine,
  type TotalsItem,
} from './totals';
import { displayPlan, planVerdict, verdictLabel, verdictWords } from './plan';

describe('statuses', () => {
  it.each([
    ['- [ ] Renew passport !status[deferred]', '- [x] Renew passport'],
    ['- [ ] !status[failed] Renew passport', '- [x] Renew passport'],
    ['- [ ] a !status[x] b !status\\[y] c', '- [x] a b c'],
    ['* [X] done already', '* [x] done already'],
  ])('ticking %j gives %j', (line, ticked) => expect(setTaskDone(line, true)).toBe(ticked));

  it('leaves the chips when unticking', () => {
    expect(setTaskDone('- [x] a !status[done]', false)).toBe('- [ ] a !status[done]');
    expect(setTaskDone('plain line !status[done]', true)).toBe('plain line !status[done]');
  });

  it.each([
    ['- [ ] Task !status[deferred]', 'failed', '- [ ] Task !status[failed]'],
    ['- [ ] Task', 'failed', '- [ ] !status[failed] Task'],
    ['- [ ] Task !status[a] !status[b]', null, '- [ ] Task !status[b]'],
    ['- [ ] Task !status[a]', 'done', '- [x] Task'],
  ])('Set Status on %j with %j gives %j', (line, key, out) => expect(setLineStatus(line, key)).toBe(out));

  it('removes only the selected chips', () => {
    expect(removeStatusChips('x !status[done] y !status[failed]', (c) => c.content === 'done')).toBe('x y !status[failed]');
  });

  it('falls back to the default glyph when the setting is empty', () => {
    expect(statusStyle('done', { done: { glyph: '', color: '#000' } })).toEqual({ glyph: '✓', color: '#000' });
    expect(statusStyle('unknown')).toBeNull();
  });
});

describe('numbers and durations', () => {
  it.each([
    ['+num[1.5] =sum[2] =plan[8] =plan[=4..]', 'toDurations', '+tnum[01:30] =tsum[02:00] =plan[08:00] =plan[=04:00..]', 4],
    ['+num[-1] +num[0] =plan[-1..2] =plan[=]', 'toDurations', '+num[-1] +tnum[00:00] =plan[-1..2] =plan[=]', 1],
    ['+tnum[01:20] =tsum\\[10:00] =plan[..07:30]', 'toNumbers', '+num[1.33] =sum[10] =plan[..7.5]', 3],
    ['+tnum[01:20] =plan[5]', 'toDurations', '+tnum[01:20] =plan[08:00..]'.replace('08:00..', '05:00'), 1],
  ] as const)('%j to %s gives %j', (text, direction, out, count) => {
    expect(convertChips(text, direction)).toEqual({ text: out, count });
  });
});

describe('plain dates to chips', () => {
  it('finds real DD.MM.YYYY dates not glued to digits or dots', () => {
    const text = 'on 19.10.2026, not 30.02.2026 nor 1.19.10.2026 nor 19.10.20261, and `01.01.2027`';
    const found = findPlainDates(text);
    expect(found.map((f) => [f.text, f.chip])).toEqual([
      ['19.10.2026', '!when[2026-10-19]'],
      ['01.01.2027', '!when[2027-01-01]'],
    ]);
    expect(applyDateFindings(text, found)).toBe(
      'on !when[2026-10-19], not 30.02.2026 nor 1.19.10.2026 nor 19.10.20261, and `!when[2027-01-01]`',
    );
    expect(applyDateFindings('changed', found)).toBe('changed');
  });
});

describe('prefills', () => {
  it('writes a shopping list of ten products', () => {
    const lines = shoppingListLines();
    expect(lines).toHaveLength(11);
    expect([lines[0], lines[1], lines[10]]).toEqual(['- ShoppingList =sum[0]', '  - [ ] Product1 +num[0]', '  - [ ] Product10 +num[0]']);
  });

  it('starts the work week of 2027-01-01 on Monday 2026-12-28, ISO week 53', () => {
    const lines = workWeekLines('2027-01-01');
    expect(lines.slice(0, 3)).toEqual(['- Week 53 =tsum[00:00]', '  - !when[2026-12-28] =tsum[00:00]', '    - +tnum[00:00] TASK']);
    expect(lines[13]).toBe('  - !when[2027-01-03] =tsum[00:00]');
    expect(lines).toHaveLength(15);
  });
});

const tree = (markdown: string): TotalsItem[] => itemsOfMarkdownList(fromMarkdown(markdown).children[0] as List);
const updates = (items: TotalsItem[], pick = totalUpdates) =>
  [...itemsInnerFirst(items)].flatMap(pick).map((u) => `${u.chip.kind}:${u.content}`);

describe('totals', () => {
  it.each([
    ['- Total =sum[0]\n  - +num[2]\n  - +num[12]\n', ['sum:14']],
    ['- Total =sum[0]\n  - +num[2]\n  - +num[12]\n    - +num[1]\n', ['sum:15']],
    ['- Total =sum[15]\n  - +num[2]\n  - +num[12]\n    - +num[1]\n', []],
    ['- T =sum[0] =tsum[00:00]\n  - +num[0.1] +tnum[00:30]\n  - +num[0.2]\n', ['sum:0.30000000000000004', 'tsum:00:30']],
    ['- Outer =sum[0]\n  - Inner =sum[5]\n    - +num[2]\n', ['sum:2', 'sum:2']],
    ['- Code =sum[0]\n  - `+num[9]` +num[1]\n', ['sum:1']],
    [
      '- !when[2026-10-19] =tsum[00:00]\n  - Fixed the rounding !when[10:02-11:40]\n',
      ['tsum:01:38'],
    ],
    [
      '- !when[2026-10-19] =tsum[00:00]\n  - Fixed the rounding !when[10:02-11:40] +tnum[00:10]\n',
      ['tsum:00:10'],
    ],
    ['- Only the first list =sum[0]\n\n  para\n\n  - +num[1]\n\n  text\n\n  1. +num[5]\n', ['sum:1']],
  ])('%j updates %j', (markdown, expected) => expect(updates(tree(markdown))).toEqual(expected));
});

describe('plans against their lines', () => {
  it('measures a line by its total first, then its first leaf', () => {
    const [item] = tree('- a +num[3] =sum[61] +tnum[01:00]\n');
    const { chips } = item.blocks[0] as TextLine;
    expect(lineMeasure(chips, 'num')).toBe(61);
    expect(lineMeasure(chips, 'dur')).toBe(60);
  });

  it('shows "+11" over the limit for ..50 on =sum[61]', () => {
    const [item] = tree('- Budget =sum[61] =plan[..50]\n');
    const line = item.blocks[0] as TextLine;
    const plan = { addedUp: false, kind: 'num', min: null, max: 50, exact: false } as const;
    const v = planVerdict(plan, lineMeasure(line.chips, 'num'));
    expect([verdictLabel(plan, v), verdictWords(plan, v), v.percent]).toEqual(['+11', 'overLimit', 22]);
  });

  it('adds up the plans below and rewrites the added-up chip', () => {
    const items = tree(
      '- Week =tsum[00:00] =plan[=]\n  - Mon =plan[07:00..08:00]\n  - Tue =plan[08:00]\n    - Fix =plan[=01:00]\n  - Count =plan[5]\n',
    );
    const { plan, parts } = addedUpPlanOf(items[0]);
    expect(parts.map((p) => p.label)).toEqual(['Mon =plan[07:00..08:00]', 'Tue =plan[08:00]']);
    expect(displayPlan(plan)).toBe('=15:00–16:00');
    // The inner added-up plan has nothing below it and falls back to "=".
    expect(updates(items, addedUpPlanUpdates)).toEqual(['plan:=', 'plan:=15:00..16:00']);
  });
});
