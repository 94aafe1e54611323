// "Insert examples": a top-level note "Examples" with one child per topic whose example is a single code block.
// A second start while one runs is ignored; a failure ends the run and leaves the notes made so far.
import { ref } from 'vue';
import { invoke } from '../frame/ipc';
import { useNotes } from '../notes/store';
import { selectNote } from '../tree/actions';
import { exampleNotes, type HelpTopic } from './topics';

export const inserting = ref(false);

export async function insertExamples(topics: readonly HelpTopic[], parentTitle: string): Promise<void> {
  if (inserting.value) return;
  const examples = exampleNotes(topics);
  if (examples.length === 0) return;
  inserting.value = true;
  try {
    const parentId = await invoke<string>('create_note', { title: parentTitle, parentId: null });
    for (const example of examples) {
      const id = await invoke<string>('create_note', { title: example.title, parentId });
      await invoke('update_note', { id, title: example.title, content: example.content });
    }
    await useNotes().reload();
    await selectNote(parentId);
  } finally {
    inserting.value = false;
  }
}
