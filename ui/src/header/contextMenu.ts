// The note context menu's actions over the editor surface and the shell's clipboard.
import { invoke } from '../frame/ipc';
import { settings } from '../frame/settings';
import { useNotes, type NoteEntry } from '../notes/store';
import { setExpanded } from '../tree/state';
import { extractedTitle } from './extract';
import type { EditorSurface } from './surface';

export function copyText(text: string): Promise<void> {
  return invoke('plugin:clipboard-manager|write_text', { text });
}

export async function pasteText(): Promise<string> {
  return (await invoke<string | null>('plugin:clipboard-manager|read_text')) ?? '';
}

// Moves the selection into a new sub-note of `parent`: the selection leaves the note (which is saved), the sub-note
// takes its title from the extracted text, and the parent row opens.
export async function extractAsSubnote(surface: EditorSurface, parent: NoteEntry): Promise<string | null> {
  const text = surface.selectedText();
  if (text === '') return null;
  await surface.removeSelection();
  const title = extractedTitle(text);
  const id = await invoke<string>('create_note', {
    title,
    parentId: parent.id,
    autoCheckpointEnabled: settings.autoCheckpointNewNotesByDefault,
  });
  await invoke('update_note', { id, title, content: text });
  await useNotes().reload();
  setExpanded([parent.id], true);
  return id;
}
