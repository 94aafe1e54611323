// Changes of the open note's colour and tags: sent to the backend, then patched into the note list.
import { invoke } from '../frame/ipc';
import { t } from '../frame/i18n';
import { reportError } from '../frame/report';
import { useNotes } from '../notes/store';

const notes = useNotes();

export async function setNoteColor(noteId: string, color: string | null, treatment: string | null): Promise<void> {
  try {
    await invoke('update_note_color', { noteId, color, treatment });
    notes.patchEntry(noteId, { note_color: color, note_color_treatment: treatment });
  } catch (e) {
    reportError(t('header.colorFailed'), e);
  }
}

export async function setNoteTags(noteId: string, tags: string[] | null): Promise<void> {
  try {
    await invoke('update_note_tags', { noteId, tags });
    notes.patchEntry(noteId, { tags });
  } catch (e) {
    reportError(t('header.tagsFailed'), e);
  }
}
