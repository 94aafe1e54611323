import { describe, expect, it } from 'vitest';
import { checkPlanInput, deadlinePrecision, deadlineValue, moveKeepingLength, whenFieldsNow, whenFieldsOf, whenResult, withLength } from './forms';
import { parseLength } from './length';

describe('deadline form', () => {
  it.each([
    ['2026', 'year'],
    ['2026-03', 'month'],
    ['2026-03-04', 'day'],
    ['2026-03-04T10:00', 'time'],
    ['2026-03-04Tlater', 'time'],
    ['next week', 'none'],
  ])('opens %j with precision %s', (value, precision) => expect(deadlinePrecision(value)).toBe(precision));

  it('writes the value of each precision and nothing for an empty field', () => {
    const fields = { year: '2027', month: '2027-05', date: '2027-05-06', time: '' };
    expect(['year', 'month', 'day', 'time', 'none'].map((p) => deadlineValue(p as never, fields))).toEqual(['2027', '2027-05', '2027-05-06', '2027-05-06', null]);
    expect(deadlineValue('time', { ...fields, time: '09:30' })).toBe('2027-05-06T09:30');
    expect(deadlineValue('day', { ...fields, date: '' })).toBeNull();
  });
});

describe('when form', () => {
  it('round-trips stored values through its fields', () => {
    for (const v of ['2026-10-19', '2026-10-19T09:30', '09:30', '2026-10-19T22:00-', '22:00-01:00', '2026-10-19T22:00-2026-10-21T01:00']) {
      expect(whenResult(whenFieldsOf(v)!)).toBe(v);
    }
    expect(whenFieldsOf('soon')).toBeNull();
  });

  it('writes the end date only when it differs from the start date, and refuses what does not parse', () => {
    const f = { precision: 'window' as const, date: '2026-10-19', start: '22:00', end: '23:00', endDate: '2026-10-19' };
    expect(whenResult(f)).toBe('2026-10-19T22:00-23:00');
    expect(whenResult({ ...f, start: '' })).toBeNull();
    expect(whenResult({ ...f, date: '2026-02-30' })).toBeNull();
  });

  it('turns a day into a moment of now and a window into an open one', () => {
    const now = new Date(2026, 9, 19, 8, 5);
    expect(whenFieldsNow('day', now)).toEqual({ precision: 'time', date: '2026-10-19', start: '08:05', end: '', endDate: '' });
    expect(whenResult(whenFieldsNow('window', now))).toBe('2026-10-19T08:05-');
  });

  it('sets the end from a typed length and keeps the length when the start moves', () => {
    const f = { precision: 'window' as const, date: '2026-10-19', start: '22:00', end: '', endDate: '' };
    const long = withLength(f, parseLength('4h30')!);
    expect(whenResult(long)).toBe('2026-10-19T22:00-2026-10-20T02:30');
    expect(whenResult(withLength({ ...f, date: '' }, 90))).toBe('22:00-23:30');
    expect(whenResult(moveKeepingLength(long, { start: '10:00' }))).toBe('2026-10-19T10:00-14:30');
    expect(whenResult(moveKeepingLength(long, { date: '2026-10-25' }))).toBe('2026-10-25T22:00-2026-10-26T02:30');
  });
});

describe('plan form', () => {
  const none = () => false;
  it.each([
    ['7:30', 'dur', { ok: true, stored: '07:30' }],
    ['40..60', null, { ok: true, stored: '40..60' }],
    ['=', 'num', { ok: true, stored: '=' }],
    ['', 'num', { ok: false, error: 'format' }],
    ['8:00..7:00', 'dur', { ok: false, error: 'order' }],
    ['50', 'dur', { ok: false, error: 'measuresTime' }],
    ['7:30', 'num', { ok: false, error: 'countsNumbers' }],
  ] as const)('checks %j on a %s line', (text, kind, outcome) => expect(checkPlanInput(text, kind, none)).toMatchObject(outcome));

  it('accepts the other kind when the line also measures it', () => {
    expect(checkPlanInput('50', 'dur', (k) => k === 'num')).toMatchObject({ ok: true, stored: '50' });
  });
});
