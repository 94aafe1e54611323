// The open note's history as the page holds it: its snapshots, the last checkpoint time, the busy flag, and the
// operations that reload them. The meta row, the history panel, the deleted-notes dialog and the cleanup share it.
import { computed, ref, shallowRef, watch } from 'vue';
import { invoke } from '../frame/ipc';
import { onVaultChange } from '../frame/vault';
import { flushOpenNote } from '../notes/flush';
import { useNotes, type NoteEntry } from '../notes/store';
import { reloadConflicts } from '../search/state';
import { sidePanel } from '../settings/dialogs';
import { onCheckpointTaken } from '../editor/session';
import { keepChoice } from './checkpoints';

export type SnapshotKind = 'manual' | 'automatic' | 'deletion' | 'conflict';

export interface NoteSnapshot {
  id: string;
  history_id: string;
  note_id: string;
  created_at: string;
  label: string | null;
  kind: SnapshotKind;
  title: string;
  content: string;
  parent_id: string | null;
  parent_breadcrumb: string;
}

export interface DeletedNoteHistory {
  history_id: string;
  title: string;
  parent_breadcrumb: string;
  deleted_at: string;
  snapshot_count: number;
}

const notes = useNotes();
export const openNote = computed<NoteEntry | undefined>(() =>
  notes.selectedId.value === null ? undefined : notes.byId(notes.selectedId.value),
);

export const snapshots = shallowRef<NoteSnapshot[]>([]);
export const chosenSnapshotId = ref<string | null>(null);
export const historyBusy = ref(false);
export const lastCheckpointAt = ref<string | null>(null);
export const deletedHistories = shallowRef<DeletedNoteHistory[]>([]);
// Bumped after every change of stored snapshots, so the cleanup section and the dialogs read again.
export const historyChanged = ref(0);

// Runs `action` with the busy flag set; a second start while it is set does nothing.
export async function whileBusy(action: () => Promise<void>): Promise<void> {
  if (historyBusy.value) return;
  historyBusy.value = true;
  try {
    await action();
  } finally {
    historyBusy.value = false;
  }
}

export async function reloadSnapshots(): Promise<void> {
  const note = openNote.value;
  const list = note ? await invoke<NoteSnapshot[]>('get_note_snapshots', { historyId: note.history_id }) : [];
  if (note !== openNote.value) return;
  snapshots.value = list;
  chosenSnapshotId.value = keepChoice(list, chosenSnapshotId.value);
}

// The last checkpoint time; the answer counts only when the same note is still open.
export async function readLastCheckpoint(): Promise<void> {
  const note = openNote.value;
  if (!note) {
    lastCheckpointAt.value = null;
    return;
  }
  try {
    const at = await invoke<string | null>('get_latest_snapshot_created_at', { historyId: note.history_id });
    if (openNote.value?.id === note.id) lastCheckpointAt.value = at;
  } catch (e) {
    console.error('[korvalune] Failed to read the last checkpoint time:', e);
  }
}

// After snapshots of the open note changed: the list (when the panel shows it), conflicts and the last checkpoint.
export async function afterSnapshotsChanged(): Promise<void> {
  historyChanged.value++;
  if (sidePanel.value === 'history') await reloadSnapshots();
  await reloadConflicts();
  await readLastCheckpoint();
}

export async function reloadDeleted(): Promise<void> {
  deletedHistories.value = await invoke<DeletedNoteHistory[]>('get_deleted_note_histories');
}

// Puts a snapshot's title and text into the open note: saved at once, the list reloaded.
export async function restoreIntoNote(snapshot: Pick<NoteSnapshot, 'title' | 'content'>): Promise<void> {
  const note = openNote.value;
  if (!note) return;
  await flushOpenNote();
  await invoke('update_note', { id: note.id, title: snapshot.title, content: snapshot.content });
  await notes.reload();
  await afterSnapshotsChanged();
}

// Selecting another note: the last checkpoint is read 400 ms later, the panel's list at once.
let readTimer: ReturnType<typeof setTimeout> | undefined;
watch(
  () => openNote.value?.id,
  () => {
    if (readTimer !== undefined) clearTimeout(readTimer);
    lastCheckpointAt.value = null;
    readTimer = setTimeout(() => {
      readTimer = undefined;
      void readLastCheckpoint();
    }, 400);
    if (sidePanel.value === 'history') void reloadSnapshots().catch((e) => console.error('[korvalune] history:', e));
    else snapshots.value = [];
  },
);

// A save of the open note that took an automatic checkpoint: the label is read again, and the list when the panel
// shows it.
onCheckpointTaken((noteId) => {
  if (openNote.value?.id !== noteId) return;
  void readLastCheckpoint();
  if (sidePanel.value === 'history') void reloadSnapshots().catch((e) => console.error('[korvalune] history:', e));
});

onVaultChange(() => {
  snapshots.value = [];
  chosenSnapshotId.value = null;
  deletedHistories.value = [];
  lastCheckpointAt.value = null;
});
