// Showing a search hit: select its note, wait for the editor, then ask it for the hit's spot. Title hits only select.
import { showNoteScreen } from '../frame/screens';
import { useNotes } from '../notes/store';
import type { SearchHit } from '../search/steps';
import { selectNote } from './actions';

export type HitNavigator = (hit: SearchHit) => Promise<void> | void;

let navigator: HitNavigator | null = null;

// The rich editor registers how it shows a hit; the returned function takes it back.
export function registerHitNavigator(fn: HitNavigator): () => void {
  navigator = fn;
  return () => {
    if (navigator === fn) navigator = null;
  };
}

export async function showHit(noteId: string, hit: SearchHit): Promise<void> {
  const notes = useNotes();
  if (notes.selectedId.value !== noteId) await selectNote(noteId);
  else showNoteScreen();
  if (hit.index < 0 || notes.selectedId.value !== noteId) return;
  await new Promise((r) => setTimeout(r, 250));
  await navigator?.(hit);
}
