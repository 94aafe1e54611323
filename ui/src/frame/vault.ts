// The vault as the page sees it, the feature flags, and the reload after every vault change.
import { computed, reactive, ref, shallowRef } from 'vue';
import { invoke } from './ipc';
import { t } from './i18n';
import { vaultLabel } from './labels';
import { rememberRecentVault } from './settings';

export interface BootState {
  locked: boolean;
  vaultOpen: boolean;
  openError: string | null;
}

export interface AppFeatures {
  importExport: boolean;
  vaultFileOps: boolean;
}

export const vault = reactive({
  currentPath: '',
  defaultPath: '',
  encrypted: false,
  locked: false,
});

export const features = reactive<AppFeatures>({ importExport: false, vaultFileOps: false });

// The vault's catalogues and note list as the last reload read them; the views of the notes read these.
export const tags = shallowRef<unknown[]>([]);
export const templates = shallowRef<unknown[]>([]);
export const notes = shallowRef<unknown[]>([]);
// The notes without their texts (`get_notes_for_ref_lookup`), put in by a reload before its full list: the tree is
// drawn from it while the bodies are on their way.
export const noteOutline = shallowRef<unknown[] | null>(null);
// Whether a note list is on its way: from the page's start until the boot has one (or knows that none comes), and
// during every reload. An empty list shows as loading, not as an empty vault, while this holds.
export const notesLoading = ref(true);

export function labelOf(path: string): string {
  return vaultLabel(path, vault.defaultPath, { noDatabase: t('app.noDatabase'), defaultVault: t('app.defaultVault') });
}

export const currentLabel = computed(() => labelOf(vault.currentPath));

export function loadFeatures(): void {
  invoke<AppFeatures>('get_app_features').then(
    (f) => Object.assign(features, { importExport: f.importExport === true, vaultFileOps: f.vaultFileOps === true }),
    (e) => console.error('[korvalune] get_app_features unavailable:', e),
  );
}

// What the views of the previous vault drop when another one opens (the open note, its history, selections).
const resetters: (() => void)[] = [];
export function onVaultChange(reset: () => void): void {
  resetters.push(reset);
}

// Resolves once the page has drawn what it holds now (after the next frame, not inside it), or after a tenth of a
// second where no frame comes (a hidden window draws none).
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 100);
  });
}

export async function reloadEverything(): Promise<void> {
  for (const reset of resetters) reset();
  // Asked for at once and taken in this order: the answers need not wait for each other's round trip. A failure
  // stops the reload where it happens, as it would one after the other. The outline is an eighth of the full list's
  // size with notes of a few KB: the tree is drawn from it, and only then is the full list asked for, so that its
  // passage to the page does not hold up that first drawing.
  notesLoading.value = true;
  const asked = [invoke<unknown[]>('get_tags'), invoke<unknown[]>('get_templates'), invoke<unknown[]>('get_notes_for_ref_lookup')];
  for (const answer of asked) answer.catch(() => {});
  const [tagList, templateList, outline] = asked;
  try {
    tags.value = await tagList;
    templates.value = await templateList;
    noteOutline.value = await outline;
    notesLoading.value = false;
    await afterNextPaint();
    notes.value = await invoke<unknown[]>('get_all_notes');
  } finally {
    noteOutline.value = null;
    notesLoading.value = false;
  }
}

export async function readEncrypted(): Promise<void> {
  vault.encrypted = (await invoke<boolean>('is_current_database_encrypted')) === true;
}

// Completes a vault change that a dialog or menu item made: `path` is now the open vault.
export async function completeVaultChange(path: string): Promise<void> {
  vault.currentPath = path;
  vault.locked = false;
  await readEncrypted();
  rememberRecentVault(path, labelOf(path));
  await reloadEverything();
}
