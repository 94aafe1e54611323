import { describe, expect, it } from 'vitest';
import { entry } from '../notes/fixture';
import { ancestors, buildTree, descendantIds, effectiveLeafColor, isInSubtree } from './build';
import { autoScrollStep, dropPosition, moveTarget, type DropPosition } from './drop';
import { isExpanded, parseToggled, withExpanded, withToggled } from './expanded';
import { flattenRows } from './rows';
import { hitLines, rowOffsets, rowWindow } from './window';

// a (0) ─ a1 (0) ─ a1x (0)
//       └ a2 (1)
// b (1)
const notes = [
  entry({ id: 'a', sort_order: 0 }),
  entry({ id: 'b', sort_order: 1 }),
  entry({ id: 'a1', parent_id: 'a', sort_order: 0 }),
  entry({ id: 'a1x', parent_id: 'a1', sort_order: 0 }),
  entry({ id: 'a2', parent_id: 'a', sort_order: 1 }),
];
const byId = (id: string) => notes.find((n) => n.id === id);

describe('tree building', () => {
  it('groups under parents in list order and leaves out orphans', () => {
    const roots = buildTree([...notes, entry({ id: 'lost', parent_id: 'gone' })]);
    expect(roots.map((r) => r.note.id)).toEqual(['a', 'b']);
    expect(roots[0].children.map((c) => c.note.id)).toEqual(['a1', 'a2']);
    expect(roots[0].children[0].children.map((c) => c.note.id)).toEqual(['a1x']);
  });

  it('walks descendants and ancestors', () => {
    expect([...descendantIds(notes, 'a')].sort()).toEqual(['a1', 'a1x', 'a2']);
    expect(ancestors(byId, 'a1x').map((n) => n.id)).toEqual(['a', 'a1']);
    expect(isInSubtree(byId, 'a1x', 'a')).toBe(true);
    expect(isInSubtree(byId, 'b', 'a')).toBe(false);
  });

  it('stops at a parent cycle', () => {
    const loop = [entry({ id: 'x', parent_id: 'y' }), entry({ id: 'y', parent_id: 'x' })];
    expect(ancestors((id) => loop.find((n) => n.id === id), 'x').map((n) => n.id)).toEqual(['y']);
  });

  it.each([
    [null, '#f00', '#f00'],
    [null, null, null],
    ['', '#f00', null],
    ['#0f0', '#f00', '#0f0'],
  ])('leaf colour own %j under %j is %j', (own, parent, want) => {
    expect(effectiveLeafColor(own, parent)).toBe(want);
  });
});

describe('expanded state', () => {
  it.each([
    ['["a", 3, null, "b"]', ['a', 'b']],
    ['{"a": 1}', []],
    ['not json', []],
    [null, []],
  ])('reads %j', (text, want) => {
    expect([...parseToggled(text)]).toEqual(want);
  });

  it('is the default XOR membership', () => {
    const toggled = new Set(['a']);
    expect(isExpanded(toggled, false, 'a')).toBe(true);
    expect(isExpanded(toggled, false, 'b')).toBe(false);
    // Switching the default on reads every toggled note as collapsed and every other as expanded.
    expect(isExpanded(toggled, true, 'a')).toBe(false);
    expect(isExpanded(toggled, true, 'b')).toBe(true);
  });

  it('forces rows open or shut according to the default', () => {
    expect([...withExpanded(new Set(['x']), false, ['a', 'b'], true)].sort()).toEqual(['a', 'b', 'x']);
    expect([...withExpanded(new Set(['a', 'x']), true, ['a', 'b'], true)]).toEqual(['x']);
    expect([...withExpanded(new Set(['a']), false, ['a'], false)]).toEqual([]);
    expect([...withToggled(new Set(['a']), 'a')]).toEqual([]);
    expect([...withToggled(new Set(), 'a')]).toEqual(['a']);
  });
});

describe('dropping', () => {
  it.each([
    [0, 'above'],
    [9.9, 'above'],
    [10, 'child'],
    [30, 'child'],
    [30.1, 'below'],
    [40, 'below'],
  ])('at %d of a 40-pixel row is %s', (y, want) => {
    expect(dropPosition(y, 40)).toBe(want);
  });

  it.each<[string, string | null, DropPosition, { parentId: string | null; sortOrder: number } | null]>([
    ['b', 'a2', 'below', { parentId: 'a', sortOrder: 2 }],
    ['b', 'a1', 'above', { parentId: 'a', sortOrder: 0 }],
    ['b', 'a', 'child', { parentId: 'a', sortOrder: 2 }],
    ['b', 'a1x', 'child', { parentId: 'a1x', sortOrder: 0 }],
    ['a1', null, 'root', { parentId: null, sortOrder: 2 }],
    // The moved note's own sort order does not count among its future siblings.
    ['b', null, 'root', { parentId: null, sortOrder: 1 }],
    ['a2', 'a', 'child', { parentId: 'a', sortOrder: 1 }],
    // On itself or below itself nothing moves.
    ['a', 'a', 'child', null],
    ['a', 'a1x', 'below', null],
    ['a', 'a2', 'above', null],
    ['a', 'missing', 'child', null],
  ])('%s onto %s (%s)', (noteId, targetId, position, want) => {
    expect(moveTarget(notes, noteId, targetId, position)).toEqual(want);
  });

  it.each([
    [0, -14],
    [24, -7],
    [47, -1],
    [48, 0],
    [300, 0],
    [400 - 47, 1],
    [400, 14],
    [420, 14],
  ])('auto-scrolls %d from the top of a 400-pixel list by %d', (y, want) => {
    expect(autoScrollStep(y, 400)).toBe(want);
  });
});

describe('rows', () => {
  const roots = buildTree([
    ...notes.slice(0, 4).map((n) => (n.id === 'a' ? { ...n, leaf_color: '#f00' } : n.id === 'a1x' ? { ...n, leaf_color: '' } : n)),
    notes[4],
  ]);
  const ids = (rows: ReturnType<typeof flattenRows>) => rows.map((r) => `${'.'.repeat(r.depth)}${r.note.id}`);

  it('shows the children of expanded rows and inherits colours', () => {
    const rows = flattenRows(roots, (id) => id === 'a' || id === 'a1', null);
    expect(ids(rows)).toEqual(['a', '.a1', '..a1x', '.a2', 'b']);
    expect(rows.map((r) => r.color)).toEqual(['#f00', '#f00', null, '#f00', null]);
    expect(ids(flattenRows(roots, () => false, null))).toEqual(['a', 'b']);
  });

  it('opens the ancestors of matches in search mode', () => {
    const filter = { visible: new Set(['a', 'a1', 'a1x']), openAncestors: new Set(['a', 'a1']) };
    const rows = flattenRows(roots, () => false, filter);
    expect(ids(rows)).toEqual(['a', '.a1', '..a1x']);
    expect(rows[2].hasChildren).toBe(false);
  });
});

describe('the rows in the page', () => {
  // Ten rows of 24 pixels, the fourth with two hit lines under it.
  const offsets = rowOffsets([24, 24, 24, 64, 24, 24, 24, 24, 24, 24]);

  it('adds up the rows and their hit lines', () => {
    expect(offsets).toEqual([0, 24, 48, 72, 136, 160, 184, 208, 232, 256, 280]);
    expect([hitLines(0, true), hitLines(1, false), hitLines(3, false), hitLines(3, true)]).toEqual([0, 1, 1, 4]);
  });

  it.each([
    // scroll top, view height, margin, kept row: first and last rendered row, space above
    { scroll: 0, view: 50, margin: 0, keep: null, start: 0, end: 3, top: 0 },
    { scroll: 100, view: 50, margin: 0, keep: null, start: 3, end: 5, top: 72 },
    { scroll: 100, view: 50, margin: 2, keep: null, start: 1, end: 7, top: 24 },
    // A scroll past the end (the list shrank) shows its last rows.
    { scroll: 5000, view: 50, margin: 0, keep: null, start: 7, end: 10, top: 208 },
    { scroll: 0, view: 5000, margin: 0, keep: null, start: 0, end: 10, top: 0 },
    // The dragged row stays in, the window stretched to it.
    { scroll: 0, view: 50, margin: 0, keep: 6, start: 0, end: 7, top: 0 },
    { scroll: 230, view: 50, margin: 0, keep: 1, start: 1, end: 10, top: 24 },
  ])('at $scroll with a view of $view renders rows $start to $end', ({ scroll, view, margin, keep, start, end, top }) => {
    expect(rowWindow(offsets, scroll, view, margin, keep)).toEqual({ start, end, top, total: 280 });
  });

  it('renders nothing of an empty list', () => {
    expect(rowWindow(rowOffsets([]), 0, 500)).toEqual({ start: 0, end: 0, top: 0, total: 0 });
  });
});
