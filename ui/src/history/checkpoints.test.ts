import { describe, expect, it } from 'vitest';
import { checkpointAge, cleanupCutoff, formatSize, keepChoice, labelToSend, parseUtc, pruneSelection, toggleWithDescendants } from './checkpoints';

describe('checkpoint times', () => {
  const now = new Date('2026-10-20T12:00:00Z');

  it('reads backend times as UTC', () => {
    expect(parseUtc('2026-10-20 11:00:00')?.toISOString()).toBe('2026-10-20T11:00:00.000Z');
    expect(parseUtc('2026-10-20T11:00:00Z')?.toISOString()).toBe('2026-10-20T11:00:00.000Z');
    expect(parseUtc('2026-10-20T11:00:00+02:00')?.toISOString()).toBe('2026-10-20T09:00:00.000Z');
    expect(parseUtc('garbage')).toBeNull();
  });

  it.each([
    [null, { unit: 'none' }],
    ['nonsense', { unit: 'none' }],
    ['2026-10-20T11:59:30Z', { unit: 'justNow' }],
    ['2026-10-20 11:59:00', { unit: 'minutes', n: 1 }],
    ['2026-10-20T11:00:01Z', { unit: 'minutes', n: 59 }],
    ['2026-10-20T11:00:00Z', { unit: 'hours', n: 1 }],
    ['2026-10-19T12:00:01Z', { unit: 'hours', n: 23 }],
    ['2026-10-17T11:00:00Z', { unit: 'days', n: 3 }],
  ])('labels a checkpoint at %j as %j', (at, age) => expect(checkpointAge(at, now)).toEqual(age));
});

describe('snapshot labels and choices', () => {
  it.each([
    [null, '   ', { send: false }],
    ['Draft', ' Draft ', { send: false }],
    ['Draft', '  ', { send: true, label: null }],
    [null, ' Final ', { send: true, label: 'Final' }],
  ])('label %j typed as %j sends %j', (current, typed, out) => expect(labelToSend(current, typed)).toEqual(out));

  it('keeps the chosen snapshot when it is still listed, else the newest', () => {
    const list = [{ id: 'new' }, { id: 'old' }];
    expect([keepChoice(list, 'old'), keepChoice(list, 'gone'), keepChoice([], 'x')]).toEqual(['old', 'new', null]);
  });
});

describe('history cleanup', () => {
  it('computes cutoffs on the UTC calendar with milliseconds', () => {
    expect(cleanupCutoff(30, new Date('2026-03-30T01:02:03.004Z'))).toBe('2026-02-28T01:02:03.004Z');
    expect(cleanupCutoff(null, new Date())).toBeNull();
  });

  it('formats sizes', () => {
    expect([0, 1023, 1024, 1536, 1_048_575, 1_048_576, 5_500_000, null].map(formatSize)).toEqual([
      '0 B',
      '1023 B',
      '1.0 KiB',
      '1.5 KiB',
      '1024.0 KiB',
      '1.0 MiB',
      '5.2 MiB',
      '—',
    ]);
  });

  it('applies a tick to the note and its descendants, and drops notes that are gone', () => {
    const notes = [
      { id: 'a', history_id: 'ha', parent_id: null },
      { id: 'b', history_id: 'hb', parent_id: 'a' },
      { id: 'c', history_id: 'hc', parent_id: 'b' },
      { id: 'd', history_id: 'hd', parent_id: null },
    ];
    const all = new Set(['ha', 'hb', 'hc', 'hd']);
    expect([...toggleWithDescendants(all, 'b', false, notes)].sort()).toEqual(['ha', 'hd']);
    expect([...toggleWithDescendants(new Set(), 'a', true, notes)].sort()).toEqual(['ha', 'hb', 'hc']);
    expect([...pruneSelection(new Set(['ha', 'hz']), notes)]).toEqual(['ha']);
  });
});
