// The editor's page-wide state: the one save routine, the editor mode, the marker and highlight words handed from
// one editor instance to the next, and the last-checkpoint time that a save may have changed.
import { ref } from 'vue';
import { invoke } from '../frame/ipc';
import { reportError } from '../frame/report';
import { registerFlush } from '../notes/flush';
import { useNotes, type NoteEntry } from '../notes/store';
import { createFilterTimers } from './filters';
import { createSaveRoutine } from './save';
import { readViewState } from './viewstate';

export type EditorMode = 'rich' | 'raw';

const notes = useNotes();

// The text of `get_latest_snapshot_created_at` for the open note, or null.
export const lastCheckpointAt = ref<string | null>(null);
type CheckpointListener = (noteId: string) => void;
const checkpointListeners = new Set<CheckpointListener>();

/** Others (the history panel) hear of each save that took an automatic checkpoint. */
export function onCheckpointTaken(fn: CheckpointListener): () => void {
  checkpointListeners.add(fn);
  return () => checkpointListeners.delete(fn);
}

export const saveRoutine = createSaveRoutine({
  invoke,
  byId: notes.byId,
  replaceEntry: notes.replaceEntry,
  reportError,
  checkpointTaken(note) {
    invoke<string | null>('get_latest_snapshot_created_at', { historyId: note.historyId }).then(
      (at) => {
        if (saveRoutine.open.value?.id === note.id) lastCheckpointAt.value = at;
      },
      (e) => console.error('Failed to read the last checkpoint time:', e),
    );
    for (const fn of checkpointListeners) fn(note.id);
  },
});
registerFlush(() => saveRoutine.flush());

// A save that the window's closing or a reload would cut short: the shell waits for this promise.
let pageHidden: Promise<void> = Promise.resolve();
window.addEventListener('pagehide', () => {
  pageHidden = saveRoutine.flush().catch(() => {});
});
Object.defineProperty(window, '__kvlPageHidden', { get: () => pageHidden });

function rawObject(text: string): Record<string, unknown> {
  try {
    const parsed = JSON.parse(text) as unknown;
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
  } catch {
    // unreadable view state reads as empty
  }
  return {};
}

// Filter changes reach the backend 500 ms after the last change to their branch, on the note they were made in.
export const filterTimers = createFilterTimers((noteId, key, filter) => {
  invoke('update_note_filter_state', { noteId, key, filter }).catch((e) => reportError('Branch filters', e));
});

export const editorMode = ref<EditorMode>('rich');

// The open editor's mode switch, which hands its cursor to the next instance; the toolbars switch through it.
let modeSwitch: ((mode: EditorMode) => void) | null = null;
export function registerModeSwitch(fn: (mode: EditorMode) => void): () => void {
  modeSwitch = fn;
  return () => {
    if (modeSwitch === fn) modeSwitch = null;
  };
}
export function chooseEditorMode(mode: EditorMode): void {
  if (mode === editorMode.value) return;
  if (modeSwitch) modeSwitch(mode);
  else editorMode.value = mode;
}
// Handed from the editor instance that goes to the one that comes, and used once.
export const pendingMarker = ref<string | null>(null);
export const highlightWords = ref<readonly string[]>([]);

/**
 * An editor instance went away with its cursor at `cursor`: the note's position object gets that key and goes to
 * the backend whole; the open note and its list entry keep the same view state.
 */
export async function reportPosition(noteId: string, key: EditorMode, cursor: number): Promise<void> {
  // A note that left the list (deleted while open) keeps no position.
  if (notes.byId(noteId) === undefined) return;
  try {
    const open = saveRoutine.open.value;
    const text = open?.id === noteId ? open.viewState : (await invoke<{ view_state: string }>('get_note', { id: noteId })).view_state;
    const state = readViewState(text);
    const position = { ...state.position, [key]: cursor };
    await invoke('update_note_view_position', { noteId, position });
    keepViewState(noteId, JSON.stringify({ ...rawObject(text), position }));
  } catch (e) {
    console.error('Failed to keep the cursor position:', e);
  }
}

function keepViewState(noteId: string, next: string): void {
  if (saveRoutine.open.value?.id === noteId) saveRoutine.setViewState(next);
  const entry = notes.byId(noteId);
  if (entry) notes.replaceEntry({ ...entry, view_state: next });
}

/** Any other view-state change made by the editor, kept in the open note and its list entry. */
export function patchViewState(noteId: string, change: (state: Record<string, unknown>) => void): void {
  const entry = notes.byId(noteId);
  const open = saveRoutine.open.value;
  const text = open?.id === noteId ? open.viewState : (entry?.view_state ?? '{}');
  const raw = rawObject(text);
  change(raw);
  keepViewState(noteId, JSON.stringify(raw));
}

// What the open rich editor offers to other views (search, calendar); none while the raw editor is showing.
export interface RichActions {
  navigateToHit(text: string, occurrence: number): boolean;
}
let richActions: RichActions | null = null;
export function setRichActions(actions: RichActions | null): void {
  richActions = actions;
}
/** Scrolls the open rich editor to the given occurrence of `text`; false when there is no such editor or text. */
export function navigateToHit(text: string, occurrence: number): boolean {
  return richActions?.navigateToHit(text, occurrence) ?? false;
}

/**
 * After the note list was read again (a sync changed the vault): the open note is read anew when its stored text
 * changed and the page holds no unsaved change; `before` is its list entry from before the reload.
 */
export async function refreshOpenNote(before: NoteEntry | undefined): Promise<void> {
  const open = saveRoutine.open.value;
  if (!open) return;
  let stored: NoteEntry | null;
  try {
    stored = await invoke<NoteEntry>('get_note', { id: open.id });
  } catch (e) {
    if (notes.byId(open.id) !== undefined) {
      reportError('Reload note', e);
      return;
    }
    stored = null;
  }
  if (saveRoutine.open.value?.id !== open.id) return;
  saveRoutine.refreshed(before, stored);
  if (stored === null && notes.selectedId.value === open.id) notes.select(null);
}
