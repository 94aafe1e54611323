import { describe, expect, it } from 'vitest';
import { latestOnly, sharedPerFrame } from './lookup';
import { extendsMenuQuery, extendsPickerQuery, findTrigger, type TriggerPlace } from './triggers';
import { filterInsertMenu, moveActive } from './insertmenu';
import { copySnippet, isPlainFieldToken, isSnippetClose, isSnippetOpen, previewSnippet, snippetFields } from './snippet';
import { depthFirst, mentionPreview, notePickerLists, refPickerScopes } from './pickers';
import type { RefIndexEntry } from './refindex';

describe('ref index requests shared per frame', () => {
  it('starts one request for 200 chips drawn in one frame and a fresh one in the next frame', async () => {
    let requests = 0;
    const frames: Array<() => void> = [];
    const lookup = sharedPerFrame(async () => ++requests, (cb) => frames.push(cb));
    const answers = await Promise.all(Array.from({ length: 200 }, () => lookup()));
    expect(requests).toBe(1);
    expect(new Set(answers)).toEqual(new Set([1]));
    frames.splice(0).forEach((f) => f());
    expect(await lookup()).toBe(2);
  });

  it('shares a failure within the frame and retries after it', async () => {
    let calls = 0;
    const frames: Array<() => void> = [];
    const lookup = sharedPerFrame(() => (++calls === 1 ? Promise.reject(new Error('no vault')) : Promise.resolve(calls)), (cb) => frames.push(cb));
    await expect(lookup()).rejects.toThrow('no vault');
    await expect(lookup()).rejects.toThrow('no vault');
    frames.splice(0).forEach((f) => f());
    expect(await lookup()).toBe(2);
  });

  it('applies only the newest lookup', () => {
    const begin = latestOnly();
    const first = begin();
    const second = begin();
    expect([first(), second()]).toEqual([false, true]);
  });
});

describe('typed triggers', () => {
  const text: TriggerPlace = { inCode: false, inListItem: false, topLevelParagraph: true, atBlockEnd: true };
  const found = (before: string, typed: string, place: Partial<TriggerPlace> = {}) =>
    findTrigger(before, typed, { ...text, ...place })?.trigger.action ?? null;

  it.each([
    ['word#tag', ' ', {}, 'tagPicker'],
    ['word!when', ' ', {}, null],
    ['word !when', ' ', {}, 'whenForm'],
    ['!when', ' ', {}, 'whenForm'],
    ['!when', ' ', { inCode: true }, null],
    ['x @secret', ' ', { inCode: true }, 'secretForm'],
    ['item +num', ' ', {}, null],
    ['item +num', ' ', { inListItem: true }, 'num'],
    ['item =plan', ' ', { inListItem: true }, 'planForm'],
    [':::snippet', ' ', {}, 'snippet'],
    ['::: snippet', ' ', {}, 'snippet'],
    ['x :::snippet', ' ', {}, null],
    [':::snippet', ' ', { atBlockEnd: false }, null],
    ['text :', '?', {}, 'insertMenu'],
    ['text:', '?', {}, null],
    ['see:help', ' ', {}, 'help'],
  ])('%j + %j in %j opens %s', (before, typed, place, action) => expect(found(before, typed, place)).toBe(action));

  it('keeps picker and menu queries to their characters', () => {
    expect(['a', '9', '_', '-', ' '].every(extendsPickerQuery)).toBe(true);
    expect(['é', '[', '.'].some(extendsPickerQuery)).toBe(false);
    expect(['é', 'ж', '٣', '_', '-'].every(extendsMenuQuery)).toBe(true);
    expect([' ', '[', '.'].some(extendsMenuQuery)).toBe(false);
  });
});

describe('insert menu', () => {
  const ids = (query: string, inList = true) => filterInsertMenu(query, inList).flatMap((g) => g.rows.map((r) => r.item.id));

  it('shows every item by group with an empty query', () => {
    const groups = filterInsertMenu('', true);
    expect(groups.map((g) => g.group)).toEqual(['name', 'point', 'track', 'count', 'total', 'blocks', 'other']);
    expect(groups.flatMap((g) => g.rows)).toHaveLength(31);
  });

  it('ranks words that start with the query before words that contain it', () => {
    expect(ids('dur')).toEqual(['tnum', 'tsum']);
    expect(ids('when')).toEqual(['when']);
    expect(ids('sum')).toEqual(['sum', 'tsum']);
    // date, state, estimate, latex, template: all only contain the query.
    expect(ids('ate')).toEqual(['deadline', 'status', 'when', 'plan', 'math', 'snippet']);
    expect(ids('zzz')).toEqual([]);
  });

  it('greys list-only items outside a list item and skips them when moving', () => {
    const rows = filterInsertMenu('total', false).flatMap((g) => g.rows);
    expect(rows.map((r) => [r.item.id, r.disabled])).toEqual([
      ['sum', true],
      ['tsum', true],
    ]);
    expect(moveActive(rows, 0, 1)).toBe(-1);
    const mixed = filterInsertMenu('time', false).flatMap((g) => g.rows);
    expect(mixed.map((r) => [r.item.id, r.disabled])).toEqual([
      ['when', false],
      ['now', false],
      ['tnum', true],
      ['tsum', true],
    ]);
    expect(moveActive(mixed, 1, 1)).toBe(0);
    expect(moveActive(mixed, 0, -1)).toBe(1);
  });
});

describe('snippets', () => {
  it('reads marker lines', () => {
    expect([':::snippet', '  :::  snippet  ', '::: snippet x'].map(isSnippetOpen)).toEqual([true, true, false]);
    expect([':::', ':::   ', ' :::', '::::'].map(isSnippetClose)).toEqual([true, true, false, false]);
  });

  it('fills a field used twice everywhere and an empty one with nothing', () => {
    const segments = [
      { text: 'Hi {{user}}, I am {{me:Your name}}.', code: false },
      { text: 'ssh {{user}}@host', code: true },
      { text: 'Bye {{user:ignored}}', code: false },
    ];
    expect(snippetFields(segments.filter((s) => !s.code).map((s) => s.text))).toEqual([
      { name: 'user', label: 'user' },
      { name: 'me', label: 'Your name' },
    ]);
    expect(copySnippet(segments, { user: 'ann' })).toBe('Hi ann, I am .\n\nssh {{user}}@host\n\nBye ann');
    expect(previewSnippet(segments, { user: 'ann' })).toBe('Hi ann, I am ….\n\nssh {{user}}@host\n\nBye ann');
  });

  it('tells which field tokens the writer leaves unescaped', () => {
    expect([isPlainFieldToken('user_name'), isPlainFieldToken('user__name'), isPlainFieldToken('_x'), isPlainFieldToken('me', 'Your name')]).toEqual([
      true,
      false,
      false,
      true,
    ]);
    expect(isPlainFieldToken('me', 'a*b')).toBe(false);
  });
});

describe('pickers', () => {
  const n = (id: string, parent_id: string | null, content = '') => ({ id, parent_id, title: id.toUpperCase(), content });
  const notes = [n('r', null), n('a', 'r'), n('a1', 'a'), n('b', 'r'), n('b1', 'b'), n('c', 'b1'), n('x', null), n('orphan', 'gone')];

  it('orders notes depth-first with unknown parents as roots', () => {
    expect(depthFirst(notes).map((x) => x.id)).toEqual(['r', 'a', 'a1', 'b', 'b1', 'c', 'x', 'orphan']);
  });

  it('lists descendants, siblings, ancestors, the rest of the root, then other roots', () => {
    const { sameTree, rest } = notePickerLists(notes, 'b1');
    expect(sameTree.map((x) => x.id)).toEqual(['c', 'b', 'r', 'a', 'a1']);
    expect(rest.map((x) => x.id)).toEqual(['x', 'orphan']);
    expect(notePickerLists(notes, 'x').sameTree.map((x) => x.id)).toEqual(['r', 'orphan']);
  });

  it('scopes the ref picker to the note and its ancestors', () => {
    const e = (noteId: string, name: string, alias: string) => ({ noteId, name, alias }) as RefIndexEntry;
    const index = [e('r', 'Root box', 'R.B.'), e('b1', 'Desk', 'D.'), e('x', 'Desk lamp', 'D.L.')];
    const { tree, outside } = refPickerScopes(index, notes, 'b1', 'desk');
    expect([tree.map((x) => x.name), outside.map((x) => x.name)]).toEqual([['Desk'], ['Desk lamp']]);
  });

  it('previews the first six non-blank lines without markers', () => {
    expect(mentionPreview('# Title\n\n- [ ] **task**\n> quoted `code`\n1. one\n* two\n~~three~~\nseven\neight')).toEqual([
      'Title',
      'task',
      'quoted code',
      'one',
      'two',
      'three',
    ]);
  });
});
