// Following a ref chip: the note of the first entry with its alias opens, and the editor scrolls to that entry.
import { selectNote } from '../../../tree/actions';
import { useNotes } from '../../../notes/store';
import { entriesForAlias } from '../../../chips/refindex';
import { richEditorFor, scrollToEntry } from '../../session';
import { fetchRefIndex } from './lookup';

const kSettle = 250;

export async function followRef(alias: string): Promise<void> {
  let lookup;
  try {
    lookup = await fetchRefIndex();
  } catch {
    return;
  }
  const entry = entriesForAlias(lookup.index, alias)[0];
  const notes = useNotes();
  if (!entry || !notes.byId(entry.noteId)) return;
  if (notes.selectedId.value !== entry.noteId) {
    await selectNote(entry.noteId);
    if (!(await richEditorFor(entry.noteId))) return;
    await new Promise((resolve) => setTimeout(resolve, kSettle));
  }
  scrollToEntry(alias);
}
