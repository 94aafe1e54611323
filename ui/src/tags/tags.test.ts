import { describe, expect, it } from 'vitest';
import { knownTags, toggledTagList, type Tag } from './catalogue';

const tag = (id: string): Tag => ({ id, name: id.toUpperCase(), color: '#fff', created_at: '' });

describe('note tags', () => {
  it('shows known tags in the note order', () => {
    expect(knownTags(['b', 'gone', 'a'], [tag('a'), tag('b')]).map((t) => t.id)).toEqual(['b', 'a']);
    expect(knownTags(null, [tag('a')])).toEqual([]);
  });

  it.each<[string[] | null, string, boolean, string[] | null]>([
    [null, 'a', true, ['a']],
    [['a'], 'b', true, ['a', 'b']],
    [['a', 'b'], 'a', false, ['b']],
    [['a'], 'a', false, null],
    [['a'], 'a', true, ['a']],
  ])('%j with %s set to %s is %j', (ids, id, on, want) => {
    expect(toggledTagList(ids, id, on)).toEqual(want);
  });
});
