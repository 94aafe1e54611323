import { describe, expect, it } from 'vitest';
import { foldTargets, type TopBlock } from './foldkeys';
import { linesWithWords, lostWords } from './integrity';
import { rawLineMarker } from './marker';
import { clampPosition, readFilter, readViewState } from './viewstate';

describe('fold keys', () => {
  it('repeated headings are numbered and only headings with content fold', () => {
    const blocks: TopBlock[] = [
      { kind: 'heading', level: 1, text: 'Notes' },
      { kind: 'other' },
      { kind: 'heading', level: 1, text: '  Notes ' },
      { kind: 'other' },
      { kind: 'heading', level: 1, text: 'Empty' },
      { kind: 'heading', level: 1, text: 'Top' },
      { kind: 'heading', level: 2, text: 'Sub  part' },
      { kind: 'other' },
    ];
    expect(foldTargets(blocks).map((t) => [t.key, t.lastBlock])).toEqual([
      ['h/1:Notes', 1],
      ['h/1:Notes#2', 3],
      ['h/1:Top', 7],
      ['h/1:Top/2:Sub part', 7],
    ]);
  });

  it('list items with nested lists carry the heading path and the item chain', () => {
    const blocks: TopBlock[] = [
      { kind: 'heading', level: 2, text: 'Plan' },
      {
        kind: 'list',
        items: [
          { text: 'one', children: [{ text: 'a  b', children: [{ text: 'leaf', children: null }] }] },
          { text: 'two', children: null },
        ],
      },
    ];
    expect(foldTargets(blocks).map((t) => [t.key, t.itemPath])).toEqual([
      ['h/2:Plan', []],
      ['li/h:2:Plan#one', [0]],
      ['li/h:2:Plan#one/a b', [0, 0]],
    ]);
    expect(foldTargets([blocks[1]])[0].key).toBe('li/h:#one');
  });
});

describe('integrity words', () => {
  it.each([
    ['kept through normalising', '* one\n1) two &amp; <b>three</b>', '- one\n1. two & three', []],
    ['a dropped word', 'keep [^note] gone gone', 'keep gone', ['note', 'gone']],
    ['case and multiplicity', 'Word word', 'word WORD', []],
  ])('%s', (_name, stored, written, lost) => {
    expect(lostWords(stored, written)).toEqual(lost);
  });

  it('finds the lines holding a word as a whole word', () => {
    expect(linesWithWords('a note\nnotes\nNOTE here', ['note'])).toEqual([0, 2]);
  });
});

describe('cross-mode marker of a raw line', () => {
  it.each([
    ['- [ ] **bold** task', 'bold task'],
    ['## > 1) [x] _done_ `x`', 'done x'],
    ['   ', null],
    ['-not a bullet', '-not a bullet'],
    ['x'.repeat(80), 'x'.repeat(60)],
  ])('%s', (line, marker) => {
    expect(rawLineMarker(line)).toBe(marker);
  });
});

describe('view state', () => {
  it('unreadable text or a wrong member reads as empty', () => {
    for (const text of ['', 'nope', '[]', '{"folds":5}'.replace('5', '"x"')]) {
      expect(readViewState(text)).toEqual({ folds: {}, folds_enabled: false, filters: {}, filters_enabled: false, position: {} });
    }
    expect(readViewState('{"folds":{"a":true,"b":false},"position":{"raw":4}}').folds).toEqual({ a: true });
  });

  it('a missing filter reads neutral and positions are clamped', () => {
    expect(readFilter(undefined)).toEqual({ tags: [], not: [], match: 'any', boxes: 'all', text: '' });
    expect(readFilter({ boxes: 'open', match: 'all', tags: ['x', 3] })).toMatchObject({ boxes: 'open', match: 'all', tags: ['x'] });
    expect([clampPosition(99, 10), clampPosition(-3, 10), clampPosition('4', 10), clampPosition(4, 10)]).toEqual([10, 0, null, 4]);
  });
});

describe('images', () => {
  it('fit within 1600 pixels on the longer side and are never scaled up', async () => {
    const { fittedSize } = await import('./images/prepare');
    expect([fittedSize(4000, 3000), fittedSize(3000, 4000), fittedSize(1600, 10), fittedSize(20, 30)]).toEqual([
      { width: 1600, height: 1200 },
      { width: 1200, height: 1600 },
      { width: 1600, height: 10 },
      { width: 20, height: 30 },
    ]);
  });

  it('the clipboard prefers gif, then png, jpeg and webp', async () => {
    const { preferredImageType } = await import('./images/prepare');
    expect(preferredImageType(['text/plain', 'image/webp', 'image/png'])).toBe('image/png');
    expect(preferredImageType(['image/jpeg', 'image/gif'])).toBe('image/gif');
    expect(preferredImageType(['text/html'])).toBeNull();
  });

  it('alt texts give scale and alignment, with scale 1 and centre for anything else', async () => {
    const { readImageAlt, writeImageAlt } = await import('./images/imageAlt');
    expect([readImageAlt('0.50,left'), readImageAlt('photo'), readImageAlt('-2,right'), readImageAlt('1.25,top')]).toEqual([
      { scale: 0.5, align: 'left' },
      { scale: 1, align: 'center' },
      { scale: 1, align: 'right' },
      { scale: 1.25, align: 'center' },
    ]);
    expect(writeImageAlt(0.5, 'left')).toBe('0.50,left');
  });

  it('a folded data URL shows its estimated size', async () => {
    const { placeholderText } = await import('./raw/imageFold');
    expect([placeholderText('png', 100), placeholderText('gif', 4096), placeholderText('png', 2_000_000)]).toEqual([
      '[folded image/png — 75 B — click to view raw]',
      '[folded image/gif — 3.0 KiB — click to view raw]',
      '[folded image/png — 1.4 MiB — click to view raw]',
    ]);
  });
});
