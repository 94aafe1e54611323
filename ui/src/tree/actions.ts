// What the tree does to notes: select, create, delete and move, each through the backend and then a reload.
import { confirmWithOption } from '../frame/confirm';
import { t } from '../frame/i18n';
import { invoke } from '../frame/ipc';
import { reportError } from '../frame/report';
import { showNoteScreen } from '../frame/screens';
import { settings } from '../frame/settings';
import { flushOpenNote } from '../notes/flush';
import { useNotes, type NoteEntry } from '../notes/store';
import { ancestors, descendantIds, isInSubtree } from './build';
import { moveTarget, type DropPosition } from './drop';
import { kUntitled } from '../header/extract';
import { forgetToggled, setExpanded } from './state';

const notes = useNotes();

function collectBlobs(historyId: string, context: string): void {
  invoke('gc_note_blobs', { historyId }).catch((e) => console.error(context, e));
}

// Selects a note: the open one is saved first (a failed save keeps the selection), its parents are opened, the
// focused layout shows its note screen, and the note is read again so the page holds its current state.
export async function selectNote(id: string | null): Promise<void> {
  const previous = notes.selectedId.value;
  if (previous !== null && previous !== id) {
    try {
      await flushOpenNote();
    } catch (e) {
      reportError(t('tree.saveFailed'), e);
      return;
    }
    const left = notes.byId(previous);
    if (left) collectBlobs(left.history_id, 'Failed to garbage-collect note blobs on switch:');
  }
  notes.select(id);
  if (id === null) return;
  showNoteScreen();
  setExpanded(ancestors(notes.byId, id).map((a) => a.id), true);
  try {
    const fresh = await invoke<NoteEntry>('get_note', { id });
    if (notes.selectedId.value === id && fresh) notes.replaceEntry(fresh);
  } catch (e) {
    reportError(t('tree.loadFailed'), e);
  }
}

export async function createNote(typed: string, parentId: string | null): Promise<string | null> {
  const title = typed.trim() || kUntitled;
  try {
    const id = await invoke<string>('create_note', {
      title,
      parentId,
      autoCheckpointEnabled: settings.autoCheckpointNewNotesByDefault,
    });
    await notes.reload();
    await selectNote(id);
    if (parentId !== null) setExpanded([parentId], true);
    return id;
  } catch (e) {
    reportError(t('tree.createFailed'), e);
    return null;
  }
}

export async function deleteNote(id: string): Promise<void> {
  const note = notes.byId(id);
  if (!note) return;
  const count = descendantIds(notes.entries.value, id).size;
  const message = t('tree.deleteConfirm', { title: note.title || t('header.titlePlaceholder') });
  const answer = await confirmWithOption(
    message,
    count > 0 ? { optionLabel: t('tree.alsoDeleteSubnotes', { n: count }, count), optionDefault: settings.treeActionMode === 'branch' } : {},
  );
  if (!answer.confirmed) return;
  const subtree = count > 0 && answer.option;
  const open = notes.selectedId.value;
  const affected = open !== null && (subtree ? isInSubtree(notes.byId, open, id) : open === id);
  try {
    if (affected) await flushOpenNote();
    await invoke(subtree ? 'delete_note_subtree' : 'delete_note', { id });
    await notes.reload();
    forgetToggled(id);
    if (open === id || affected) {
      notes.select(null);
      if (affected) collectBlobs(note.history_id, 'Failed to garbage-collect note blobs on delete:');
      if (note.parent_id !== null) await selectNote(note.parent_id);
    }
  } catch (e) {
    reportError(t('tree.deleteFailed'), e);
    await notes.reload().catch(() => {});
  }
}

// Moves a dropped note; a drop on itself or below itself sends nothing.
export async function moveNote(noteId: string, targetId: string | null, position: DropPosition): Promise<void> {
  const target = moveTarget(notes.entries.value, noteId, targetId, position);
  if (target === null) return;
  try {
    await invoke(settings.treeActionMode === 'branch' ? 'move_note' : 'move_note_as_leaf', {
      noteId,
      newParentId: target.parentId,
      newSortOrder: target.sortOrder,
    });
    await notes.reload();
    if (target.parentId !== null) setExpanded([target.parentId], true);
  } catch (e) {
    reportError(t('tree.moveFailed'), e);
  }
}

export async function setLeafColor(noteId: string, color: string | null): Promise<void> {
  try {
    await invoke('update_note_leaf_color', { noteId, color });
    notes.patchEntry(noteId, { leaf_color: color });
  } catch (e) {
    reportError(t('tree.colorFailed'), e);
  }
}
