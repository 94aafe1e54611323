// Following a ref chip: the note of the first entry with its alias opens, and the editor scrolls to that entry.
import { selectNote } from '../../../tree/actions';
import { useNotes } from '../../../notes/store';
import { entriesForAlias } from '../../../chips/refindex';
import { activeRichView } from '../chips/bridge';
import { fetchRefIndex } from './lookup';

const kSettle = 250;
const kEditorWait = 5000;

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Scrolls the open rich editor to the first entry card whose alias label reads "(" alias ")"; false when none. */
export function scrollToEntry(alias: string): boolean {
  const root = activeRichView()?.dom;
  if (!root) return false;
  const label = `(${alias})`;
  const found = [...root.querySelectorAll('.kvl-ref-entry-alias')].find((el) => el.textContent === label);
  const card = found?.closest('.kvl-ref-entry') ?? found;
  if (!card) return false;
  card.scrollIntoView({ behavior: 'smooth', block: 'center' });
  return true;
}

async function editorShows(noteId: string): Promise<boolean> {
  const notes = useNotes();
  for (let waited = 0; waited < kEditorWait; waited += 50) {
    if (notes.selectedId.value !== noteId) return false;
    if (activeRichView() !== null) return true;
    await pause(50);
  }
  return false;
}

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
    const before = activeRichView();
    await selectNote(entry.noteId);
    // The old editor goes away first; the new one registers its view once it is ready.
    for (let waited = 0; activeRichView() === before && before !== null && waited < kEditorWait; waited += 50) await pause(50);
    if (!(await editorShows(entry.noteId))) return;
    await pause(kSettle);
  }
  scrollToEntry(alias);
}
