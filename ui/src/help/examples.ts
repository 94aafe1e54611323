// "Insert examples": a top-level note "Examples" with one child per topic whose example is a single code block.
// A second start while one runs is ignored; a failure ends the run and leaves the notes made so far.
//
// An example cannot know the identity of any note in the vault it lands in, so a mention in it names no note
// ("@rel[title=Examples]"): on insertion every such mention is pointed at the "Examples" note just made, and it
// opens as a working mention rather than a missing one.
import { ref } from 'vue';
import { readMention, writeMention } from '../chips/pairs';
import { replaceChips, writeChip } from '../chips/grammar';
import { invoke } from '../frame/ipc';
import { useNotes } from '../notes/store';
import { selectNote } from '../tree/actions';
import { exampleNotes, type HelpTopic } from './topics';

export const inserting = ref(false);

// `content` with each mention that names no note pointed at the note `id` titled `title`.
export function bindMentions(content: string, id: string, title: string): string {
  return replaceChips(
    content,
    (chip) => {
      const mention = readMention(chip.content);
      return mention.id === '' ? writeChip('rel', writeMention({ ...mention, id, title })) : undefined;
    },
    { kinds: ['rel'] },
  );
}

export async function insertExamples(topics: readonly HelpTopic[], parentTitle: string): Promise<void> {
  if (inserting.value) return;
  const examples = exampleNotes(topics);
  if (examples.length === 0) return;
  inserting.value = true;
  try {
    const parentId = await invoke<string>('create_note', { title: parentTitle, parentId: null });
    for (const example of examples) {
      const id = await invoke<string>('create_note', { title: example.title, parentId });
      await invoke('update_note', { id, title: example.title, content: bindMentions(example.content, parentId, parentTitle) });
    }
    await useNotes().reload();
    await selectNote(parentId);
  } finally {
    inserting.value = false;
  }
}
