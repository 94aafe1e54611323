import { describe, expect, it } from 'vitest';
import {
  branchEntries, buildPlan, chipOf, defaultText, destinationOf, formatSize, gateHint, indexNodes, progressKey, tally,
  targetText, visibleRows, whenLocal,
  type Choices, type ImportPreview, type ImportTarget, type NoteInfo, type PreviewNode,
} from './plan';
import { groupWarnings, labelKey, shownItems } from './warnings';

const node = (key: number, title: string, children: PreviewNode[] = []): PreviewNode => ({
  key, title, source: `${title}.md`, hasContent: true, imageCount: 0, children,
});

// Top (1) holds Folder (2) holding A (3) and B (4); Loose (5) is a second root.
const roots = [node(1, 'Top', [node(2, 'Folder', [node(3, 'A'), node(4, 'B')])]), node(5, 'Loose')];
const index = indexNodes(roots);
const root: ImportTarget = { kind: 'root' };
const under = (id: string): ImportTarget => ({ kind: 'note', id });
const notes = new Map<string, NoteInfo>([
  ['p', { id: 'p', history_id: 'hp', title: 'Projects', parent_id: null }],
  ['c', { id: 'c', history_id: 'hc', title: 'Current', parent_id: 'p' }],
]);
const texts = { rootLevel: 'Root level', missingNote: '(missing note)', unassigned: 'no destination' };

const choices = (c: Partial<Choices> = {}): Choices => ({
  excluded: new Set(),
  overrides: new Map(),
  defaultTarget: null,
  importRoot: null,
  ...c,
});

describe('where each node goes', () => {
  const cases: [string, Choices, number, ReturnType<typeof destinationOf>][] = [
    ['a root without a default', choices(), 1, { kind: 'unassigned' }],
    ['a root with a default target', choices({ defaultTarget: root }), 1, { kind: 'default' }],
    ['a root with an import root, even an empty name', choices({ importRoot: '' }), 5, { kind: 'default' }],
    ['a child of a ticked parent', choices(), 3, { kind: 'parent', parent: 2 }],
    ['its own override first', choices({ overrides: new Map([[3, root]]) }), 3, { kind: 'override', owner: 3, target: root }],
    [
      'an unticked folder with an override passes it to its children',
      choices({ excluded: new Set([2]), overrides: new Map([[2, under('c')]]) }),
      3,
      { kind: 'override', owner: 2, target: under('c') },
    ],
    ['an unticked folder without one is passed over to the ticked parent', choices({ excluded: new Set([2]) }), 3, { kind: 'parent', parent: 1 }],
    ['unticked all the way up: unassigned', choices({ excluded: new Set([1, 2]) }), 4, { kind: 'unassigned' }],
    [
      'a ticked parent wins over an override further up',
      choices({ excluded: new Set([1]), overrides: new Map([[1, root]]) }),
      3,
      { kind: 'parent', parent: 2 },
    ],
  ];
  it.each(cases)('%s', (_, c, key, expected) => expect(destinationOf(key, index, c)).toEqual(expected));

  it('counts ticked and unassigned nodes and what each override sends', () => {
    const c = choices({ excluded: new Set([2]), overrides: new Map([[2, root]]) });
    const counts = tally(index, c);
    expect([counts.ticked, counts.unassigned]).toEqual([4, 2]);
    // The folder itself is unticked: only its children count for its override.
    expect(branchEntries(index, c, counts)).toEqual([{ key: 2, title: 'Folder', count: 2, target: root }]);
  });

  it('keeps the branch list in the order overrides were first made, and names a vanished node by its key', () => {
    const overrides = new Map<number, ImportTarget>([[5, root], [99, root], [1, root]]);
    overrides.set(5, under('p'));
    const c = choices({ overrides });
    expect(branchEntries(index, c, tally(index, c)).map((b) => [b.title, b.count])).toEqual([
      ['Loose', 1], ['99', 0], ['Top', 1],
    ]);
  });
});

describe('the chips', () => {
  const chip = (key: number, c: Choices) => chipOf(key, index, c, defaultText(c, 'Vault', notes, texts), notes, texts);
  const cases: [string, Choices, number, { style: string; text: string }][] = [
    ['unassigned', choices(), 1, { style: 'unassigned', text: 'no destination' }],
    ['under its parent: none', choices(), 3, { style: 'none', text: '' }],
    ['own override: explicit', choices({ overrides: new Map([[3, under('c')]]) }), 3, { style: 'explicit', text: 'Projects › Current' }],
    ['unticked with an override: still explicit', choices({ excluded: new Set([2]), overrides: new Map([[2, root]]) }), 2, { style: 'explicit', text: 'Root level' }],
    ['unticked without one: none', choices({ excluded: new Set([5]) }), 5, { style: 'none', text: '' }],
    ['inherited from an unticked folder', choices({ excluded: new Set([2]), overrides: new Map([[2, root]]) }), 4, { style: 'inherited', text: 'Root level' }],
    ['the default target', choices({ defaultTarget: under('p') }), 5, { style: 'inherited', text: 'Projects' }],
    ['a default note that is gone', choices({ defaultTarget: under('gone') }), 5, { style: 'inherited', text: '(missing note)' }],
    ['an import root', choices({ importRoot: ' Mine ' }), 1, { style: 'inherited', text: 'Mine' }],
    ['an import root with an empty name: the source name', choices({ importRoot: '  ', defaultTarget: root }), 1, { style: 'inherited', text: 'Vault' }],
  ];
  it.each(cases)('%s', (_, c, key, expected) => expect(chip(key, c)).toEqual(expected));

  it('writes a breadcrumb that survives a parent cycle', () => {
    const looped = new Map<string, NoteInfo>([
      ['x', { id: 'x', history_id: 'hx', title: 'X', parent_id: 'y' }],
      ['y', { id: 'y', history_id: 'hy', title: 'Y', parent_id: 'x' }],
    ]);
    expect(targetText(under('x'), looped, texts)).toBe('Y › X');
  });
});

describe('the plan', () => {
  const now = new Date(2024, 2, 5, 14, 7);
  it('sends the default target while no import root is chosen', () => {
    const c = choices({ excluded: new Set([2]), overrides: new Map([[2, under('c')]]), defaultTarget: root });
    expect(buildPlan({ stripNumericPrefixes: true, dropComments: false, frontmatterTitle: true }, c, 'Vault', now)).toEqual({
      options: { stripNumericPrefixes: true, dropComments: false, frontmatterTitle: true },
      excluded: [2],
      overrides: [{ key: 2, target: under('c') }],
      defaultTarget: root,
      createImportRoot: null,
      whenLocal: '05.03.2024 14:07',
    });
  });
  it.each([
    ['  Imported ', 'Imported'],
    ['   ', 'Vault'],
  ])('with an import root %j: no default target, the root titled %j', (name, title) => {
    const plan = buildPlan({ stripNumericPrefixes: false, dropComments: true, frontmatterTitle: true }, choices({ importRoot: name, defaultTarget: root }), 'Vault', now);
    expect([plan.defaultTarget, plan.createImportRoot]).toEqual([null, title]);
  });
  it.each([
    [new Date(2024, 11, 31, 0, 0), '31.12.2024 00:00'],
    [new Date(987, 0, 9, 23, 59), '09.01.0987 23:59'],
  ])('writes the local time %s as %s', (date, text) => expect(whenLocal(date)).toBe(text));
});

describe('the confirm gate', () => {
  const preview = (kinds: string[] = []): ImportPreview => ({
    sourceName: 'Vault', sourceDisplay: '/v', profile: 'plain', roots,
    counts: { notes: 5, images: 0, imageBytes: 0, tags: 0, newTags: 0, warnings: kinds.length },
    warnings: kinds.map((kind) => ({ kind, source: 'x', detail: '' })),
    hint: null,
  });
  const cases: [string, string[], Choices, ReturnType<typeof gateHint>][] = [
    ['too large comes first', ['unresolved_link', 'total_too_large'], choices({ excluded: new Set([1, 2, 3, 4, 5]) }), { key: 'tooLarge' }],
    ['nothing ticked', [], choices({ excluded: new Set([1, 2, 3, 4, 5]) }), { key: 'nothingTicked' }],
    ['the only ticked node has no destination: n = 1', [], choices({ excluded: new Set([1, 2, 3, 4]) }), { key: 'unassigned', n: 1 }],
    ['two roots without a destination', [], choices(), { key: 'unassigned', n: 2 }],
    ['open with a default', ['unresolved_link'], choices({ defaultTarget: root }), null],
  ];
  it.each(cases)('%s', (_, kinds, c, expected) => expect(gateHint(preview(kinds), tally(index, c))).toEqual(expected));
});

describe('texts of the counts and the progress', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KiB'], [1535, '1 KiB'], [1536, '2 KiB'], [1048575, '1024 KiB'],
    [1048576, '1.0 MiB'], [5_500_000, '5.2 MiB'], [1073741824, '1.0 GiB'],
  ])('%i bytes read %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
  it.each([
    ['', 0, 'starting'], ['notes', 0, 'starting'], ['notes', 3, 'notes'], ['', 2, 'notes'], ['images', 0, 'images'],
    ['report', 1, 'report'], ['saving', 1, 'saving'], ['other', 4, 'notes'],
  ])('phase %j of %i total', (phase, total, key) => expect(progressKey({ phase, done: 0, total })).toBe(key));
});

describe('the rows shown', () => {
  const titles = (expanded: number[], search = '') =>
    visibleRows(roots, new Set(expanded), search).map((r) => `${'  '.repeat(r.depth)}${r.node.title}${r.expanded ? '*' : ''}`);
  it.each([
    ['collapsed', [], '', ['Top', 'Loose']],
    ['one level open', [1], '', ['Top*', '  Folder', 'Loose']],
    ['a closed middle hides its open children', [1, 3], '', ['Top*', '  Folder', 'Loose']],
    ['a match with its ancestors, all open', [], ' b ', ['Top*', '  Folder*', '    B*']],
    ['a match in upper case', [], 'LOOSE', ['Loose*']],
    ['nothing matches', [1], 'zzz', []],
  ])('%s', (_, expanded, search, expected) => expect(titles(expanded as number[], search as string)).toEqual(expected));
});

describe('warning groups', () => {
  const w = (kind: string, source: string) => ({ kind, source, detail: '' });
  it('groups by kind in order of first appearance', () => {
    const groups = groupWarnings([w('b', '1'), w('a', '2'), w('b', '3')]);
    expect(groups.map((g) => [g.kind, g.items.map((i) => i.source)])).toEqual([['b', ['1', '3']], ['a', ['2']]]);
  });
  it.each([
    [50, 50, 0],
    [51, 50, 1],
    [3, 3, 0],
  ])('%i items list %i and leave %i', (n, listed, more) => {
    const [group] = groupWarnings(Array.from({ length: n }, (_, i) => w('unresolved_link', String(i))));
    const shown = shownItems(group);
    expect([shown.items.length, shown.more]).toEqual([listed, more]);
  });
  it('labels known kinds from the catalogue and others by their own name', () => {
    expect(labelKey('html_note')).toBe('importDialog.warnings.kinds.html_note');
    expect(labelKey('something_new')).toBeNull();
  });
});
