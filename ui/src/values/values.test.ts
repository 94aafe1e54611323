import { describe, expect, it } from 'vitest';
import { formatNumber, parseNumber } from './numbers';
import { formatDuration, formatDurationShort, parseDuration, parseTimeOfDay } from './durations';
import { addMonths, isoWeek, parseDate, weekdayIndex } from './dates';
import { deadlineMoment, formatWhenLocal, parseWhen, runningMinutes, windowLength, writeWhen } from './when';
import { parseLength } from './length';

describe('numbers', () => {
  it.each([
    ['12', 12],
    ['-3', -3],
    ['1.50', 1.5],
    ['0', 0],
    ['1.', null],
    ['.5', null],
    ['+1', null],
    ['1e3', null],
    ['', null],
    ['1,5', null],
  ])('reads %j as %j', (text, value) => expect(parseNumber(text)).toBe(value));

  it.each([
    [1.5, '1.5'],
    [12, '12'],
    [-3, '-3'],
    [-0, '0'],
    [Infinity, '0'],
    [NaN, '0'],
    [1e21, '1000000000000000000000'],
    [1.5e-7, '0.00000015'],
    [0.1 + 0.2, '0.30000000000000004'],
  ])('writes %j as %j', (value, text) => expect(formatNumber(value)).toBe(text));
});

describe('durations and times of day', () => {
  it.each([
    ['01:38', 'note', 98],
    ['1:38', 'note', null],
    ['1:38', 'form', 98],
    ['123:05', 'note', 7385],
    ['001:30', 'note', 90],
    ['01:60', 'note', null],
    ['01:5', 'note', null],
  ] as const)('reads %j in a %s as %j', (text, mode, minutes) => expect(parseDuration(text, mode)).toBe(minutes));

  it.each([
    [98, '01:38', '1:38'],
    [3075, '51:15', '51:15'],
    [7385, '123:05', '123:05'],
    [0, '00:00', '0:00'],
    [-5, '00:00', '0:05'],
    [89.6, '01:30', '1:30'],
  ])('writes %j minutes as %j and shows %j', (minutes, written, shown) => {
    expect(formatDuration(minutes)).toBe(written);
    expect(formatDurationShort(minutes)).toBe(shown);
  });

  it('takes hours up to 29 as a time of day', () => {
    expect(parseTimeOfDay('24:00')).toBe(1440);
    expect(parseTimeOfDay('29:59')).toBe(29 * 60 + 59);
    expect(parseTimeOfDay('30:00')).toBeNull();
    expect(parseTimeOfDay('9:00')).toBeNull();
  });
});

describe('dates', () => {
  it('accepts only real calendar dates', () => {
    expect(parseDate('2024-02-29')).toBe('2024-02-29');
    expect(parseDate('2026-02-29')).toBeNull();
    expect(parseDate('2026-02-30')).toBeNull();
    expect(parseDate('2026-13-01')).toBeNull();
    expect(parseDate('2026-1-01')).toBeNull();
  });

  it.each([
    ['2027-01-01', 2026, 53],
    ['2026-12-28', 2026, 53],
    ['2021-01-03', 2020, 53],
    ['2021-01-04', 2021, 1],
    ['2024-12-30', 2025, 1],
    ['2026-10-19', 2026, 43],
  ])('puts %s in ISO week %i-%i', (date, year, week) => expect(isoWeek(date)).toEqual({ year, week }));

  it('counts weekdays from Monday and clamps month steps', () => {
    expect(weekdayIndex('2026-12-28')).toBe(0);
    expect(weekdayIndex('2027-01-03')).toBe(6);
    expect(addMonths('2026-01-31', 1)).toBe('2026-02-28');
    expect(addMonths('2026-01-15', -1)).toBe('2025-12-15');
  });
});

describe('when values', () => {
  it.each([
    ['2026-10-19', { kind: 'day', date: '2026-10-19' }, null],
    ['2026-10-19T09:30', { kind: 'moment', date: '2026-10-19', time: 570 }, null],
    ['09:30', { kind: 'moment', time: 570 }, null],
    ['2026-10-19T22:00-01:00', { kind: 'window', date: '2026-10-19', start: 1320, end: 60 }, 180],
    [
      '2026-10-19T22:00-2026-10-21T01:00',
      { kind: 'window', date: '2026-10-19', start: 1320, end: 60, endDate: '2026-10-21' },
      1620,
    ],
    ['10:02-11:40', { kind: 'window', start: 602, end: 700 }, 98],
    ['2026-10-19T10:00-2026-10-18T11:00', { kind: 'window', date: '2026-10-19', start: 600, end: 660, endDate: '2026-10-18' }, 0],
    ['2026-10-19T22:00-', { kind: 'open', date: '2026-10-19', start: 1320 }, null],
    ['22:00-', { kind: 'open', start: 1320 }, null],
    ['18:00-24:00', { kind: 'window', start: 1080, end: 1440 }, 360],
  ])('reads %j', (text, value, length) => {
    const parsed = parseWhen(text);
    expect(parsed).toEqual(value);
    expect(windowLength(parsed!)).toBe(length);
    expect(writeWhen(parsed!)).toBe(text);
  });

  it.each([
    '2026-02-30',
    '2026-02-30T10:00',
    '10:00-2026-10-20T11:00',
    '2026-10-19 10:00',
    '9:30',
    '30:00',
    '2026-10-19T',
    '-10:00',
    '',
  ])('leaves %j plain', (text) => expect(parseWhen(text)).toBeNull());

  it('shows the local form', () => {
    const show = (text: string, extra = {}) => formatWhenLocal(parseWhen(text)!, extra);
    expect(show('2026-10-19')).toBe('19.10.2026');
    expect(show('2026-10-19T09:30')).toBe('19.10.2026 09:30');
    expect(show('2026-10-19T22:00-2026-10-21T01:00')).toBe('19.10.2026 22:00–21.10.2026 01:00');
    expect(show('10:02-11:40', { lineTnumTotal: 10 })).toBe('10:02–11:40 · 00:10 of 01:38');
    expect(show('2026-10-19T22:00-', { now: new Date(2026, 9, 20, 0, 45, 30) })).toBe('19.10.2026 22:00– · 02:45');
  });

  it('runs an open window from its start, never below zero', () => {
    const now = new Date(2026, 9, 19, 9, 0);
    expect(runningMinutes(parseWhen('08:15-')!, now)).toBe(45);
    expect(runningMinutes(parseWhen('2026-10-19T10:00-')!, now)).toBe(0);
  });

  it('reads deadlines of every precision', () => {
    expect(deadlineMoment('2026')).toEqual(new Date(2026, 0, 1));
    expect(deadlineMoment('2026-03')).toEqual(new Date(2026, 2, 1));
    expect(deadlineMoment('2026-03-04T17:30')).toEqual(new Date(2026, 2, 4, 17, 30));
    expect(deadlineMoment('2026-02-30')).toBeNull();
    expect(deadlineMoment('soon')).toBeNull();
  });
});

describe('lengths typed into the when form', () => {
  it.each([
    ['4:30', 270],
    ['4.5', 270],
    ['4,5h', 270],
    ['4H30', 270],
    ['4h30m', 270],
    ['90m', 90],
    ['90 min', 90],
    ['0:00', null],
    ['0', null],
    ['4:5', null],
    ['soon', null],
    ['', null],
  ])('reads %j as %j minutes', (text, minutes) => expect(parseLength(text)).toBe(minutes));
});
