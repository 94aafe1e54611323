// The editor's page-wide state: the one save routine, the editor mode, the marker and highlight words handed from
// one editor instance to the next, and the last-checkpoint time that a save may have changed.
import { ref, toRaw, watch } from 'vue';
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

// The entries that this page's own saves put in the list.
const ownSaves = new WeakSet<NoteEntry>();

export const saveRoutine = createSaveRoutine({
  invoke,
  byId: notes.byId,
  replaceEntry(entry) {
    ownSaves.add(entry);
    notes.replaceEntry(entry);
  },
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

// The list came to hold a text of the open note that this page did not save (a reload after a sync, calendar edits):
// without unsaved changes of its own the editor takes it, otherwise it keeps its own text, which its next save sends.
watch(
  () => {
    const id = saveRoutine.open.value?.id;
    return id === undefined ? undefined : notes.byId(id);
  },
  (entry, before) => {
    if (!entry || !before || entry.id !== before.id || ownSaves.has(toRaw(entry))) return;
    saveRoutine.refreshed(before, entry);
  },
);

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
  notes.patchEntry(noteId, { view_state: next });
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

// What the open rich editor offers to other views (search, calendar, chips); none while the raw editor is showing.
export interface RichActions {
  /** The note the editor shows. */
  noteId: string;
  navigateToHit(text: string, occurrence: number): boolean;
  scrollToHeading(text: string): boolean;
  scrollToEntry(alias: string): boolean;
}
let richActions: RichActions | null = null;
export function setRichActions(actions: RichActions | null): void {
  richActions = actions;
}
/** Scrolls the open rich editor to the given occurrence of `text`; false when there is no such editor or text. */
export function navigateToHit(text: string, occurrence: number): boolean {
  return richActions?.navigateToHit(text, occurrence) ?? false;
}
/** Moves the open rich editor's cursor to the first heading with this text, centred; false when there is none. */
export function scrollToHeading(text: string): boolean {
  return richActions?.scrollToHeading(text) ?? false;
}
/** Scrolls the open rich editor to the entry card with this alias; false when there is none. */
export function scrollToEntry(alias: string): boolean {
  return richActions?.scrollToEntry(alias) ?? false;
}

/** Resolves true once a rich editor shows the note (false after `timeoutMs` without one). */
export function richEditorFor(noteId: string, timeoutMs = 5000): Promise<boolean> {
  const started = Date.now();
  return new Promise((resolve) => {
    const check = () => {
      if (richActions?.noteId === noteId) resolve(true);
      else if (Date.now() - started >= timeoutMs) resolve(false);
      else setTimeout(check, 50);
    };
    check();
  });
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
