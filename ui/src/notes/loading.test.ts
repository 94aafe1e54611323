// The reload after a vault change draws the outline first and takes the full list after it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { entry } from './fixture';
import type { NoteEntry } from './store';

type Answer = { resolve(value: unknown): void; reject(error: unknown): void };
const answers = new Map<string, Answer>();
vi.mock('../frame/ipc', () => ({
  invoke: (name: string) =>
    new Promise((resolve, reject) => {
      if (name === 'get_tags' || name === 'get_templates') resolve([]);
      else answers.set(name, { resolve, reject });
    }),
  setWindowTitle: () => {},
}));

const { notesLoading, reloadEverything } = await import('../frame/vault');
const { clearNotes, useNotes } = await import('./store');
const { addStep, removeStepsFrom, results } = await import('../search/state');

const settle = () => new Promise((r) => setTimeout(r, 0));
// The full list is asked for only once the outline is drawn.
async function asked(name: string): Promise<Answer> {
  await vi.waitFor(() => expect(answers.has(name)).toBe(true));
  return answers.get(name)!;
}
const stored = [
  entry({ id: 'a', title: 'Plan', content: 'buy milk' }),
  entry({ id: 'b', title: 'Refs', content: '#ref[alias|x]' }),
  entry({ id: 'c', title: 'Empty' }),
];
const outline = stored.map((e) => (e.content.includes('#ref[') ? e : { ...e, content: '' }));

// Runs a reload up to the outline's landing; `land` then lets the full list land.
async function outlineShown(): Promise<{ land(list?: NoteEntry[]): Promise<void>; done: Promise<void> }> {
  const done = reloadEverything();
  await settle();
  answers.get('get_notes_for_ref_lookup')!.resolve(outline);
  await settle();
  return {
    done,
    async land(list = stored) {
      (await asked('get_all_notes')).resolve(list);
      await done;
    },
  };
}

afterEach(() => {
  removeStepsFrom(0);
  clearNotes();
  answers.clear();
});

describe('loading the note list after a vault change', () => {
  it('draws the outline before the texts are in, and nothing that reads texts acts on it', async () => {
    const reload = await outlineShown();
    const notes = useNotes();
    expect(notes.entries.value.map((e) => e.title)).toEqual(['Plan', 'Refs', 'Empty']);
    expect(notesLoading.value).toBe(false);
    expect(notes.textsLoaded.value).toBe(false);
    expect(['a', 'b', 'c'].map(notes.hasText)).toEqual([false, true, false]);
    addStep({ kind: 'term', scope: 'content', term: 'milk' });
    expect(results.value?.size).toBe(0);
    await reload.land();
    expect(notes.textsLoaded.value).toBe(true);
    expect(['a', 'b', 'c'].map(notes.hasText)).toEqual([true, true, true]);
    expect([...(results.value?.keys() ?? [])]).toEqual(['a']);
  });

  // Each change is made while the full list, read before it, is on its way; it must still show once the list lands.
  const changes: { name: string; make(): void; want: Partial<NoteEntry> & { id: string } }[] = [
    {
      name: 'a save of the text',
      make: () => useNotes().replaceEntry({ ...stored[0], title: 'Plans', content: 'buy bread' }),
      want: { id: 'a', title: 'Plans', content: 'buy bread' },
    },
    {
      name: 'a save that empties the text',
      make: () => useNotes().replaceEntry({ ...stored[0], content: '' }),
      want: { id: 'a', content: '' },
    },
    {
      name: 'a leaf colour, which keeps the text that lands',
      make: () => useNotes().patchEntry('a', { leaf_color: '#a6e3a1' }),
      want: { id: 'a', content: 'buy milk', leaf_color: '#a6e3a1' },
    },
    {
      name: 'tags, then a save of the same note',
      make: () => {
        useNotes().patchEntry('c', { tags: ['work'] });
        useNotes().replaceEntry({ ...useNotes().byId('c')!, content: 'typed' });
      },
      want: { id: 'c', content: 'typed', tags: ['work'] },
    },
  ];
  it.each(changes)('keeps $name made before the full list lands', async ({ make, want }) => {
    const reload = await outlineShown();
    make();
    await reload.land();
    expect(useNotes().byId(want.id)).toMatchObject(want);
  });

  it('leaves out a changed note that the full list no longer holds', async () => {
    const reload = await outlineShown();
    useNotes().patchEntry('c', { leaf_color: '' });
    await reload.land(stored.slice(0, 2));
    expect(useNotes().entries.value.map((e) => e.id)).toEqual(['a', 'b']);
  });

  it('keeps waiting for the texts when the full list fails', async () => {
    const reload = await outlineShown();
    (await asked('get_all_notes')).reject('note x body is not valid UTF-8');
    await expect(reload.done).rejects.toBe('note x body is not valid UTF-8');
    expect(useNotes().textsLoaded.value).toBe(false);
    expect(useNotes().entries.value).toHaveLength(3);
  });
});
