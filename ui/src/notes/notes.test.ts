import { describe, expect, it } from 'vitest';
import { computed } from 'vue';
import { entry } from './fixture';
import { flushOpenNote, registerFlush } from './flush';
import { useNotes } from './store';

describe('notes list store', () => {
  it('puts a saved entry in place and lets computed lookups follow it', () => {
    const notes = useNotes();
    notes.replaceEntry(entry({ id: 'a', title: 'One' }));
    notes.replaceEntry(entry({ id: 'b' }));
    const title = computed(() => notes.byId('a')?.title);
    expect(title.value).toBe('One');
    notes.replaceEntry(entry({ id: 'a', title: 'Two' }));
    expect(title.value).toBe('Two');
    expect(notes.entries.value.map((e) => e.id)).toEqual(['a', 'b']);
  });
});

describe('flushing the open note', () => {
  it('waits for every flush and fails after all of them when one fails', async () => {
    const done: string[] = [];
    const slow = registerFlush(async () => {
      await new Promise((r) => setTimeout(r, 5));
      done.push('slow');
    });
    const failing = registerFlush(async () => {
      throw 'save failed';
    });
    await expect(flushOpenNote()).rejects.toBe('save failed');
    expect(done).toEqual(['slow']);
    failing();
    await expect(flushOpenNote()).resolves.toBeUndefined();
    slow();
    expect(done).toEqual(['slow', 'slow']);
  });
});
