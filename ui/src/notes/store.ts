// The notes list: every note of the open vault as `get_all_notes` answers it, and the selected note.
//
// One list for the whole page. The tree, the header and the editor read it; the editor puts a saved note back with
// `replaceEntry`, so the tree and the header show the new title without a reload.
import { ref, shallowRef, type Ref } from 'vue';
import { invoke } from '../frame/ipc';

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
  selectedId: Ref<string | null>;
  byId(id: string): NoteEntry | undefined;
  select(id: string | null): void;
  reload(): Promise<void>;
  replaceEntry(entry: NoteEntry): void;
}

const entries = shallowRef<NoteEntry[]>([]);
const selectedId = ref<string | null>(null);
let index = new Map<string, NoteEntry>();

function setEntries(list: NoteEntry[]): void {
  index = new Map(list.map((entry) => [entry.id, entry]));
  entries.value = list;
}

function byId(id: string): NoteEntry | undefined {
  return index.get(id);
}

function select(id: string | null): void {
  selectedId.value = id;
}

// Reads the whole list again. A selected note that no longer exists is deselected.
async function reload(): Promise<void> {
  const list = await invoke<NoteEntry[]>('get_all_notes');
  setEntries(list);
  if (selectedId.value !== null && !index.has(selectedId.value)) selectedId.value = null;
}

// Puts a changed note in place of the entry with its id (a new list, so watchers see it); an unknown id is added.
function replaceEntry(entry: NoteEntry): void {
  const list = entries.value.slice();
  const at = list.findIndex((e) => e.id === entry.id);
  if (at < 0) list.push(entry);
  else list[at] = entry;
  setEntries(list);
}

const store: NotesStore = { entries, selectedId, byId, select, reload, replaceEntry };

export function useNotes(): NotesStore {
  return store;
}

// Forgets the list, as when the vault closes.
export function clearNotes(): void {
  setEntries([]);
  selectedId.value = null;
}
