// The notes list: every note of the open vault as `get_all_notes` answers it, and the selected note.
//
// One list for the whole page. The tree, the header and the editor read it; the editor puts a saved note back with
// `replaceEntry`, so the tree and the header show the new title without a reload.
//
// After a vault change the tree is drawn first from the notes' outline (`get_notes_for_ref_lookup`: the same records
// in the same order, the texts left out unless they hold an entry) while the full list is on its way. Until it lands
// `textsLoaded` is false: whatever reads note texts waits for it, and every change put into the list meanwhile is
// kept and applied again over the full list, which may have been read before the change was made.
import { ref, shallowRef, watch, type Ref } from 'vue';
import { invoke } from '../frame/ipc';
import { notes as loadedNotes, noteOutline, onVaultChange } from '../frame/vault';

// A note exactly as the backend's note list sends it.
export interface NoteEntry {
  id: string;
  parent_id: string | null;
  title: string;
  content: string;
  sort_order: number;
  created_at: string;
  updated_at: string;
  // The stored view-state JSON as text ("{}" when none).
  view_state: string;
  history_id: string;
  auto_checkpoint_enabled: boolean;
  leaf_color: string | null;
  note_color: string | null;
  note_color_treatment: string | null;
  tags: string[] | null;
}

export interface NotesStore {
  entries: Ref<NoteEntry[]>;
  // Whether the entries hold the notes' texts; false while only the outline is in.
  textsLoaded: Readonly<Ref<boolean>>;
  selectedId: Ref<string | null>;
  byId(id: string): NoteEntry | undefined;
  // Whether the entry of `id` holds the note's text (always, once the full list is in).
  hasText(id: string): boolean;
  select(id: string | null): void;
  reload(): Promise<void>;
  // Puts the note as stored, text included, in place of its entry.
  replaceEntry(entry: NoteEntry): void;
  // Changes some fields other than the text of the entry of `id`; an unknown id changes nothing.
  patchEntry(id: string, fields: Partial<Omit<NoteEntry, 'id' | 'content'>>): void;
}

type Change = { entry: NoteEntry } | { id: string; fields: Partial<NoteEntry> };

const entries = shallowRef<NoteEntry[]>([]);
const textsLoaded = ref(true);
const selectedId = ref<string | null>(null);
let index = new Map<string, NoteEntry>();
// While only the outline is in: the ids whose entry holds its text all the same, and the changes made since.
let withText = new Set<string>();
let changes: Change[] = [];

function setEntries(list: NoteEntry[]): void {
  if (list === entries.value) return;
  index = new Map(list.map((entry) => [entry.id, entry]));
  entries.value = list;
  loadedNotes.value = list;
}

function showOutline(list: NoteEntry[]): void {
  withText = new Set(list.filter((entry) => entry.content !== '').map((entry) => entry.id));
  changes = [];
  textsLoaded.value = false;
  setEntries(list);
}

// The full list lands; the changes made while it was on its way go over it, and notes it does not hold stay out.
function showFull(list: NoteEntry[]): void {
  if (textsLoaded.value) return setEntries(list);
  const landed = changes.length === 0 ? list : list.slice();
  const at = new Map(landed.map((entry, i) => [entry.id, i]));
  for (const change of changes) {
    const id = 'entry' in change ? change.entry.id : change.id;
    const i = at.get(id);
    if (i === undefined) continue;
    landed[i] = 'entry' in change ? change.entry : { ...landed[i], ...change.fields };
  }
  changes = [];
  withText = new Set();
  textsLoaded.value = true;
  setEntries(landed);
}

// The frame's reload after a vault change fills the list too (the outline first, then the full list); the vault's
// switch drops the selection. Taken at once, so that the outline never lands after the list that follows it.
watch(noteOutline, (list) => list && showOutline(list as NoteEntry[]), { flush: 'sync' });
watch(loadedNotes, (list) => list !== entries.value && showFull(list as NoteEntry[]), { flush: 'sync' });
onVaultChange(() => {
  selectedId.value = null;
});

// Reads the list too, so that a computed value over an entry follows replacements of it.
function byId(id: string): NoteEntry | undefined {
  void entries.value;
  return index.get(id);
}

function hasText(id: string): boolean {
  void entries.value;
  return textsLoaded.value || withText.has(id);
}

function select(id: string | null): void {
  selectedId.value = id;
}

// Reads the whole list again. A selected note that no longer exists is deselected.
async function reload(): Promise<void> {
  const list = await invoke<NoteEntry[]>('get_all_notes');
  showFull(list);
  if (selectedId.value !== null && !index.has(selectedId.value)) selectedId.value = null;
}

function put(entry: NoteEntry, change: Change): void {
  if (!textsLoaded.value) changes.push(change);
  const list = entries.value.slice();
  const at = list.findIndex((e) => e.id === entry.id);
  if (at < 0) list.push(entry);
  else list[at] = entry;
  setEntries(list);
}

// Puts a changed note in place of the entry with its id (a new list, so watchers see it); an unknown id is added.
function replaceEntry(entry: NoteEntry): void {
  if (!textsLoaded.value) withText.add(entry.id);
  put(entry, { entry });
}

function patchEntry(id: string, fields: Partial<Omit<NoteEntry, 'id' | 'content'>>): void {
  const entry = index.get(id);
  if (entry) put({ ...entry, ...fields }, { id, fields });
}

const store: NotesStore = { entries, textsLoaded, selectedId, byId, hasText, select, reload, replaceEntry, patchEntry };

export function useNotes(): NotesStore {
  return store;
}

// Forgets the list, as when the vault closes.
export function clearNotes(): void {
  textsLoaded.value = true;
  changes = [];
  withText = new Set();
  setEntries([]);
  selectedId.value = null;
}
