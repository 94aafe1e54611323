import { beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { useNotes, type NoteEntry } from '../notes/store';
import { saveRoutine } from './session';

const entry = (content: string): NoteEntry => ({
  id: 'a',
  parent_id: null,
  title: 'A',
  content,
  sort_order: 0,
  created_at: '',
  updated_at: '',
  view_state: '{}',
  history_id: 'h',
  auto_checkpoint_enabled: false,
  leaf_color: null,
  note_color: null,
  note_color_treatment: null,
  tags: null,
});

let stored: NoteEntry[] = [];
const sent: unknown[] = [];
let checkpoint = false;
window.__KVL__ = {
  invoke: async (name: string, args: Record<string, unknown>) => {
    if (name === 'get_all_notes') return stored.map((e) => ({ ...e }));
    if (name === 'update_note') {
      sent.push(args);
      stored = [{ ...stored[0], content: args.content as string }];
      return checkpoint;
    }
    if (name === 'get_latest_snapshot_created_at') return checkpoint ? '2026-12-26 10:00:00' : null;
    return null;
  },
  listen: async () => async () => {},
};

const notes = useNotes();

async function storedElsewhere(content: string): Promise<void> {
  stored = [entry(content)];
  await notes.reload();
  await nextTick();
}

describe('the open note when the list holds a text this page did not save', () => {
  beforeEach(async () => {
    sent.length = 0;
    await storedElsewhere('one');
    saveRoutine.openNote(notes.byId('a')!);
  });

  it('takes the stored text and rebuilds the editor without unsaved changes of its own', async () => {
    const version = saveRoutine.restoreVersion.value;
    await storedElsewhere('two');
    expect(saveRoutine.open.value?.content).toBe('two');
    expect(saveRoutine.restoreVersion.value).toBe(version + 1);
    await saveRoutine.flush();
    expect(sent).toEqual([]);
  });

  it('keeps its own unsaved text, which its next save sends', async () => {
    saveRoutine.setContent('mine', 'raw');
    await storedElsewhere('three');
    expect(saveRoutine.open.value?.content).toBe('mine');
    await saveRoutine.flush();
    expect(sent).toEqual([{ id: 'a', title: 'A', content: 'mine' }]);
  });

  it('its own save is no text from elsewhere: the editor is not rebuilt', async () => {
    const version = saveRoutine.restoreVersion.value;
    saveRoutine.setContent('typed', 'raw');
    await saveRoutine.flush();
    await nextTick();
    expect(saveRoutine.restoreVersion.value).toBe(version);
    expect(saveRoutine.open.value?.content).toBe('typed');
  });
});

describe('a save that took an automatic checkpoint', () => {
  it('reads the label the meta row shows again', async () => {
    const { lastCheckpointAt } = await import('../history/state');
    await storedElsewhere('one');
    notes.select('a');
    saveRoutine.openNote(notes.byId('a')!);
    checkpoint = true;
    saveRoutine.setContent('checkpointed', 'raw');
    await saveRoutine.flush();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(lastCheckpointAt.value).toBe('2026-12-26 10:00:00');
  });
});
