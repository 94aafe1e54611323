import { describe, expect, it } from 'vitest';
import { addUpPlans, displayPlan, parsePlan, planVerdict, verdictLabel, verdictWords, writePlan, type Plan } from './plan';

const plan = (text: string, mode: 'note' | 'form' = 'note'): Plan => {
  const parsed = parsePlan(text, mode);
  if (!parsed.ok) throw new Error(`${text}: ${parsed.error}`);
  return parsed.plan;
};

describe('plan grammar', () => {
  it.each([
    ['50', '50', '50', { kind: 'num', min: 50, max: 50, exact: true }],
    ['40..60', '40..60', '40–60', { kind: 'num', min: 40, max: 60, exact: false }],
    ['..50', '..50', '≤ 50', { kind: 'num', min: null, max: 50 }],
    ['40..', '40..', '≥ 40', { kind: 'num', min: 40, max: null }],
    ['-5..-2', '-5..-2', '-5–-2', { kind: 'num', min: -5, max: -2 }],
    ['1.50..2', '1.5..2', '1.5–2', { kind: 'num', min: 1.5 }],
    ['07:30', '07:30', '7:30', { kind: 'dur', min: 450, max: 450, exact: true }],
    ['07:00..08:00', '07:00..08:00', '7:00–8:00', { kind: 'dur', min: 420, max: 480 }],
    ['=', '=', '=', { addedUp: true, kind: null, min: null, max: null }],
    ['=..50', '=..50', '=≤ 50', { addedUp: true, kind: 'num', max: 50 }],
  ])('reads %j, writes %j, shows %j', (text, written, shown, fields) => {
    const p = plan(text);
    expect(p).toMatchObject(fields);
    expect(writePlan(p)).toBe(written);
    expect(displayPlan(p)).toBe(shown);
  });

  it.each([
    ['', 'format'],
    ['..', 'format'],
    ['1..2..3', 'format'],
    ['7:30', 'format'],
    ['5..07:00', 'format'],
    ['abc', 'format'],
    ['1...2', 'format'],
    ['==5', 'format'],
    ['60..40', 'order'],
    ['08:00..07:00', 'order'],
  ])('refuses %j with a %s error', (text, error) => expect(parsePlan(text)).toEqual({ ok: false, error }));

  it('accepts one hour digit and spaces in the form, and stores two digits', () => {
    expect(writePlan(plan('7:30', 'form'))).toBe('07:30');
    expect(writePlan(plan(' 7:00 .. 8:00 ', 'form'))).toBe('07:00..08:00');
    expect(parsePlan('8:00..7:00', 'form')).toEqual({ ok: false, error: 'order' });
  });

  it('rounds numbers to ten decimals when writing', () => {
    expect(writePlan({ addedUp: false, kind: 'num', min: 0.1 + 0.2, max: 0.1 + 0.2, exact: true })).toBe('0.3');
  });
});

describe('plan verdicts', () => {
  it.each([
    ['07:00..08:00', 430, 'on', '✓', null, 'onPlan'],
    ['07:00..08:00', 540, 'over', '+1:00', 13, 'overRange'],
    ['07:00..08:00', 400, 'under', '−0:20', 5, 'underRange'],
    ['..50', 61, 'over', '+11', 22, 'overLimit'],
    ['40..', 30, 'under', '−10', 25, 'underMinimum'],
    ['50', 50, 'on', '✓', null, 'onPlan'],
    ['50', 55, 'over', '+5', 10, 'overPlan'],
    ['0', 5, 'over', '+5', null, 'overPlan'],
    ['..50', 0, 'quiet', '≤ 50', null, null],
    ['..50', null, 'quiet', '≤ 50', null, null],
    ['=', 12, 'quiet', '=', null, null],
  ] as const)('%j against %j is %s with label %j', (text, actual, state, label, percent, words) => {
    const p = plan(text);
    const v = planVerdict(p, actual);
    expect(v.state).toBe(state);
    expect(verdictLabel(p, v)).toBe(label);
    expect(v.percent).toBe(percent);
    expect(verdictWords(p, v)).toBe(words);
  });
});

describe('added-up plans', () => {
  const part = (text: string, label = '') => ({ label, plan: plan(text) });

  it('sums the parts of the line kind and keeps exactness only when every part is exact', () => {
    const { plan: sum, parts } = addUpPlans(null, [part('01:00', 'a'), part('00:30..01:00'), part('5'), part('=02:00')]);
    expect(parts.map((p) => p.label)).toEqual(['a', '']);
    expect(writePlan(sum)).toBe('=01:30..02:00');
    expect(writePlan(addUpPlans('num', [part('2'), part('3'), part('01:00')]).plan)).toBe('=5');
  });

  it('leaves a missing bound missing and writes "=" when nothing is bounded on both sides', () => {
    expect(writePlan(addUpPlans('num', [part('..50'), part('10..20')]).plan)).toBe('=..70');
    expect(writePlan(addUpPlans('num', [part('..50'), part('40..')]).plan)).toBe('=');
    expect(addUpPlans(null, []).plan.kind).toBeNull();
  });
});
