// The page's handling of calendar edits: the open note is saved first, each touched note is read again so its edits
// are checked against the note as it is now, then it gets its edits in order and one `update_note`.
// Edits whose line changed since the calendar read it write nothing; the caller is told how many there were.
import { invoke } from '../frame/ipc';
import { readLastCheckpoint } from '../history/state';
import { flushOpenNote } from '../notes/flush';
import { useNotes, type NoteEntry } from '../notes/store';
import type { SearchHit } from '../search/steps';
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
  const byNote = new Map<string, CalendarEditRequest[]>();
  for (const request of batch) byNote.set(request.entry.noteId, [...(byNote.get(request.entry.noteId) ?? []), request]);
  let stale = 0;
  let openTouched = false;
  try {
    for (const [noteId, edits] of byNote) {
      const note = await invoke<NoteEntry | null>('get_note', { id: noteId });
      if (!note) {
        stale += edits.length;
        continue;
      }
      const outcome = applyEdits(note.content, edits);
      stale += outcome.stale;
      if (!outcome.changed) continue;
      await invoke('update_note', { id: note.id, title: note.title, content: outcome.content });
      openTouched ||= note.id === store.selectedId.value;
    }
  } finally {
    // The editor of the open note follows the list; a save of it may have taken a checkpoint.
    await store.reload();
    if (openTouched) await readLastCheckpoint();
  }
  return stale;
}

/** The spot of an entry's line in its note, as the search shows hits. */
export function entryHit(entry: Pick<CalendarEntry, 'line' | 'matchText' | 'occurrence'>, content: string): SearchHit {
  const lines = content.split('\n');
  const index = lines.slice(0, entry.line).reduce((n, l) => n + l.length + 1, 0);
  const text = lines[entry.line] ?? '';
  return { text, index: entry.line < lines.length ? index : -1, length: text.length, matchText: entry.matchText, occurrence: entry.occurrence };
}
