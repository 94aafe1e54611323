// Saving a note's title and text from the header and the context menu: skipped when nothing changed, and followed by
// the patch of the list entry (its updated time the current UTC second).
import { invoke } from '../frame/ipc';
import { useNotes, type NoteEntry } from '../notes/store';

export function utcSecondNow(now = new Date()): string {
  return `${now.toISOString().slice(0, 19)}Z`;
}

export async function saveNoteText(note: NoteEntry, title: string, content: string): Promise<void> {
  if (title === note.title && content === note.content) return;
  await invoke('update_note', { id: note.id, title, content });
  const notes = useNotes();
  const current = notes.byId(note.id) ?? note;
  notes.replaceEntry({ ...current, title, content, updated_at: utcSecondNow() });
}
