// The page's handling of calendar edits: the open note is saved first and the list read again, so every edit is
// checked against the note as it is now; then each touched note gets its edits in order and one `update_note`.
// Edits whose line changed since the calendar read it write nothing; the caller is told how many there were.
import { invoke } from '../frame/ipc';
import { flushOpenNote } from '../notes/flush';
import { useNotes } from '../notes/store';
import type { CalendarEntry } from './entries';
import { applyEdits, type CalendarEdit } from './rewrite';

export interface CalendarEditRequest {
  entry: CalendarEntry;
  edit: CalendarEdit;
}

/** Applies a batch of edits; answers the number of stale ones. */
export async function saveCalendarEdits(batch: readonly CalendarEditRequest[]): Promise<number> {
  const store = useNotes();
  await flushOpenNote();
  await store.reload();
  const byNote = new Map<string, CalendarEditRequest[]>();
  for (const request of batch) byNote.set(request.entry.noteId, [...(byNote.get(request.entry.noteId) ?? []), request]);
  let stale = 0;
  try {
    for (const [noteId, edits] of byNote) {
      const note = store.byId(noteId);
      if (!note) {
        stale += edits.length;
        continue;
      }
      const outcome = applyEdits(note.content, edits);
      stale += outcome.stale;
      if (!outcome.changed) continue;
      await invoke('update_note', { id: note.id, title: note.title, content: outcome.content });
    }
  } finally {
    await store.reload();
  }
  return stale;
}
