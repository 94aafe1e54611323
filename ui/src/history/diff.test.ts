import { describe, expect, it } from 'vitest';
import { compareLine, diffSnapshot, MAX_LCS_CELLS } from './diff';

const kinds = (snapshot: string, current: string) => diffSnapshot(snapshot, current).lines.map((l) => l.kind);

describe('snapshot line diff', () => {
  it('shows no marks for identical texts', () => {
    expect(diffSnapshot('a\nb\n', 'a\nb\n')).toEqual({
      lines: [
        { text: 'a', kind: 'same' },
        { text: 'b', kind: 'same' },
        { text: '', kind: 'same' },
      ],
      hasSnapshotOnly: false,
      hasModified: false,
      currentOnly: 0,
    });
  });

  it('gives only the count line for one inserted current line', () => {
    const d = diffSnapshot('a\nb', 'a\nnew\nb');
    expect([d.hasSnapshotOnly, d.hasModified, d.currentOnly]).toEqual([false, false, 1]);
  });

  it('matches duplicate lines in order', () => {
    // The second x takes the later x, so y finds no current line after the cursor.
    expect(kinds('x\nx\ny', 'x\ny\nx')).toEqual(['same', 'same', 'snapshotOnly']);
    expect(kinds('x\nx', 'x\nz\nx')).toEqual(['same', 'same']);
  });

  it('pairs a run with the gap it sits in, and marks lines without a partner whole', () => {
    const d = diffSnapshot('head\nold one\nold two\ntail', 'head\nnew one\ntail');
    expect(d.lines.map((l) => [l.kind, l.pieces])).toEqual([
      ['same', undefined],
      ['modified', [{ type: 'changed', text: 'old' }, { type: 'same', text: ' one' }]],
      ['modified', [{ type: 'changed', text: 'old two' }]],
      ['same', undefined],
    ]);
    expect(kinds('a\ngone\nb', 'a\nb')).toEqual(['same', 'snapshotOnly', 'same']);
  });

  it.each([
    ['cat', 'cart', [{ type: 'same', text: 'ca' }, { type: 'inserted' }, { type: 'same', text: 't' }]],
    ['cart', 'cat', [{ type: 'same', text: 'ca' }, { type: 'changed', text: 'r' }, { type: 'same', text: 't' }]],
    ['abc', 'xabcyy', [{ type: 'inserted' }, { type: 'same', text: 'abc' }, { type: 'inserted' }]],
    ['ab', 'xy', [{ type: 'changed', text: 'ab' }]],
    ['👍🏽 ok', '👍🏿 ok', [{ type: 'changed', text: '👍🏽' }, { type: 'same', text: ' ok' }]],
  ])('marks %j against %j', (snapshot, current, pieces) => expect(compareLine(snapshot, current)).toEqual(pieces));

  it('falls back to prefix and suffix past 250,000 cells', () => {
    const long = 'a'.repeat(600);
    // 601 × 601 > MAX_LCS_CELLS: the middle is marked without a table.
    expect(601 * 601).toBeGreaterThan(MAX_LCS_CELLS);
    expect(compareLine(`${long}X${long}`, `${long}Y${long}`)).toEqual([
      { type: 'same', text: long },
      { type: 'changed', text: 'X' },
      { type: 'same', text: long },
    ]);
    expect(compareLine(`${long}${long}`, `${long}Z${long}`)).toEqual([{ type: 'same', text: long }, { type: 'inserted' }, { type: 'same', text: long }]);
    // Within the cap the table finds the common letters in the middle too.
    expect(compareLine('pXqYr', 'pZqWr')).toEqual([
      { type: 'same', text: 'p' },
      { type: 'changed', text: 'X' },
      { type: 'same', text: 'q' },
      { type: 'changed', text: 'Y' },
      { type: 'same', text: 'r' },
    ]);
  });
});
