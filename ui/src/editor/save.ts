// The save routine of the open note, and the timers that trigger it.
//
// The open note is the page's editable copy; its list entry holds what is known to be stored. One routine serves
// every trigger: it sends `update_note` only when the title or the text differ from the list entry, then puts the
// sent text into the entry. Title keystrokes and raw-editor changes restart one 300 ms timer, rich-editor changes a
// 500 ms timer of their own; leaving the title field or the raw editor saves at once. Saves run one after another,
// so a trigger that arrives while a save is on its way compares against the entry that save leaves behind.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue';
import type { NoteEntry } from '../notes/store';

export const kTitleSaveMs = 300;
export const kRawSaveMs = 300;
export const kRichSaveMs = 500;
// While a sync run holds the vault the backend refuses writes with this text; the save is tried again this long
// after, until it goes through, and only the first refusal is reported.
export const kSyncRunningText = 'A sync is running \u2014 it will finish in a moment';
export const kSyncRetryMs = 1000;

export interface OpenNote {
  id: string;
  title: string;
  content: string;
  viewState: string;
  historyId: string;
}

export interface SaveDeps {
  invoke<T>(name: string, args: Record<string, unknown>): Promise<T>;
  byId(id: string): NoteEntry | undefined;
  replaceEntry(entry: NoteEntry): void;
  // A save took an automatic checkpoint of the note that is still open.
  checkpointTaken(note: OpenNote): void;
  reportError(context: string, error: unknown): void;
}

export type ContentSource = 'raw' | 'rich';

export interface SaveRoutine {
  open: ShallowRef<OpenNote | null>;
  // Set by every change of the open note's title or text; cleared when another note is opened.
  edited: Ref<boolean>;
  // Counts restores; the editor is rebuilt whenever it moves.
  restoreVersion: Ref<number>;
  openNote(entry: NoteEntry | null): void;
  setTitle(title: string): void;
  setContent(content: string, source: ContentSource): void;
  setViewState(viewState: string): void;
  // The rich editor changed its document without writing it out yet: its timer restarts, and the text is taken
  // through the sync hook when the save begins.
  touchRich(): void;
  // Text handed over by the sync hook; it restarts no timer.
  putContent(content: string): void;
  // Leaving the title field or the raw editor.
  blur(): Promise<void>;
  // The rich editor's instance goes away: its pending timer goes with it.
  cancelRichTimer(): void;
  // Runs the routine now, after cancelling every pending timer.
  flush(): Promise<void>;
  // A snapshot's title and text replace the open note's and are saved at once.
  restore(title: string, content: string): Promise<void>;
  save(): Promise<void>;
  /**
   * The note list was read again after a vault change. `before` is the open note's entry from before the reload;
   * `stored` the note as `get_note` now answers it, or null when it no longer exists. Without unsaved changes of its
   * own the page takes the stored text (and rebuilds the editor); with them it keeps its own text, which its next
   * save sends. Answers whether the editor was rebuilt or cleared.
   */
  refreshed(before: NoteEntry | undefined, stored: NoteEntry | null): boolean;
  // Another view stored a new text of note `id` (calendar edits): an open copy takes it and the editor is rebuilt.
  applyExternal(id: string, content: string): void;
  // The editor that holds changes it has not passed on yet hands them over when a save begins.
  setSync(fn: (() => void) | null): void;
}

export const kSaveContext = 'Save note';

export function createSaveRoutine(deps: SaveDeps): SaveRoutine {
  const open = shallowRef<OpenNote | null>(null);
  const edited = ref(false);
  const restoreVersion = ref(0);
  let shortTimer: ReturnType<typeof setTimeout> | undefined;
  let richTimer: ReturnType<typeof setTimeout> | undefined;
  let queue: Promise<void> = Promise.resolve();
  let sync: (() => void) | null = null;

  const cancelShortTimer = () => {
    if (shortTimer !== undefined) clearTimeout(shortTimer);
    shortTimer = undefined;
  };
  const cancelRichTimer = () => {
    if (richTimer !== undefined) clearTimeout(richTimer);
    richTimer = undefined;
  };

  async function saveOnce(note: OpenNote | null, retry = false): Promise<void> {
    if (!note) return;
    const entry = deps.byId(note.id);
    // A note that left the list (deleted after its flush) has nothing to save to.
    if (!entry || (entry.title === note.title && entry.content === note.content)) return;
    const sent = { id: note.id, title: note.title, content: note.content };
    let checkpoint: boolean;
    try {
      checkpoint = await deps.invoke<boolean>('update_note', sent);
    } catch (e) {
      const refusedForSync = e === kSyncRunningText;
      if (!retry || !refusedForSync) deps.reportError(kSaveContext, e);
      // Nothing else may send this text again (the user stopped typing, or another note is open by now).
      if (refusedForSync) setTimeout(() => saveAgain(note), kSyncRetryMs);
      return;
    }
    const stored = deps.byId(sent.id);
    if (stored) deps.replaceEntry({ ...stored, title: sent.title, content: sent.content });
    if (checkpoint === true && open.value?.id === sent.id) deps.checkpointTaken(open.value);
  }

  // The newest text of the note: the open copy while it is still open, else the one that was refused.
  function saveAgain(note: OpenNote): void {
    const current = open.value?.id === note.id ? open.value : note;
    queue = queue.then(() => saveOnce(current, true));
  }

  // The note is taken when the trigger fires, so opening another note right after still saves the one that was left.
  function save(): Promise<void> {
    sync?.();
    const note = open.value;
    queue = queue.then(() => saveOnce(note));
    return queue;
  }

  const saveLater = (ms: number) => {
    cancelShortTimer();
    shortTimer = setTimeout(() => {
      shortTimer = undefined;
      void save();
    }, ms);
  };

  const restartRichTimer = () => {
    cancelRichTimer();
    richTimer = setTimeout(() => {
      richTimer = undefined;
      void save();
    }, kRichSaveMs);
  };

  const change = (patch: Partial<OpenNote>) => {
    if (!open.value) return false;
    open.value = { ...open.value, ...patch };
    edited.value = true;
    return true;
  };

  return {
    open,
    edited,
    restoreVersion,
    openNote(entry) {
      cancelShortTimer();
      edited.value = false;
      open.value = entry
        ? {
            id: entry.id,
            title: entry.title,
            content: entry.content,
            viewState: entry.view_state,
            historyId: entry.history_id,
          }
        : null;
    },
    setTitle(title) {
      if (open.value?.title === title || !change({ title })) return;
      saveLater(kTitleSaveMs);
    },
    setContent(content, source) {
      if (open.value?.content === content || !change({ content })) return;
      if (source === 'raw') {
        saveLater(kRawSaveMs);
        return;
      }
      restartRichTimer();
    },
    touchRich() {
      if (open.value) restartRichTimer();
    },
    putContent(content) {
      if (open.value?.content !== content) change({ content });
    },
    setViewState(viewState) {
      if (open.value) open.value = { ...open.value, viewState };
    },
    blur() {
      cancelShortTimer();
      return save();
    },
    cancelRichTimer,
    flush() {
      cancelShortTimer();
      cancelRichTimer();
      return save();
    },
    restore(title, content) {
      if (!change({ title, content })) return Promise.resolve();
      restoreVersion.value += 1;
      cancelShortTimer();
      cancelRichTimer();
      return save();
    },
    save,
    refreshed(before, stored) {
      const note = open.value;
      if (!note) return false;
      if (stored === null) {
        cancelShortTimer();
        cancelRichTimer();
        open.value = null;
        edited.value = false;
        return true;
      }
      if (stored.title === before?.title && stored.content === before?.content) return false;
      sync?.();
      const current = open.value!;
      const unsaved = !before || current.title !== before.title || current.content !== before.content;
      if (unsaved) return false;
      open.value = { ...current, title: stored.title, content: stored.content, viewState: stored.view_state };
      restoreVersion.value += 1;
      return true;
    },
    applyExternal(id, content) {
      if (open.value?.id !== id) return;
      open.value = { ...open.value, content };
      restoreVersion.value += 1;
    },
    setSync(fn) {
      sync = fn;
    },
  };
}
