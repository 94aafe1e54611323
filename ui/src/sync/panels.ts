// Which sync panels are open, the start of the sync store with the page, and the frame's refresh after a sync.
import { ref } from 'vue';
import { invoke } from '../frame/ipc';
import { notes, onVaultChange, tags, templates } from '../frame/vault';
import { syncStore } from './store';

export const syncPanelOpen = ref(false);
export const pairPanelOpen = ref(false);

export function openSyncPanel(): void {
  syncPanelOpen.value = true;
}

// Reloads the catalogues and the note list after a run that changed the vault. The note views register their
// own parts (the open note, the conflict set) with the store as well.
async function refreshAfterSync(): Promise<void> {
  tags.value = await invoke<unknown[]>('get_tags');
  templates.value = await invoke<unknown[]>('get_templates');
  notes.value = await invoke<unknown[]>('get_all_notes');
}

let started = false;

// Once per page, when the frame starts: follow the backend's sync events and register the refresh after a sync.
export function startSync(): void {
  if (started) return;
  started = true;
  syncStore.register(refreshAfterSync);
  // Every reload after a vault change also asks for the sync status again.
  onVaultChange(() => void syncStore.refresh());
  syncStore.subscribe().catch((e) => console.error('[korvalune] sync events unavailable:', e));
}
