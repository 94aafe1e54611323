// The tag catalogue: read with `get_tags` after every change; backend failures (a taken name) go to the error report.
import { computed, ref } from 'vue';
import { invoke } from '../frame/ipc';
import { t } from '../frame/i18n';
import { reportError } from '../frame/report';
import { tags } from '../frame/vault';

export interface Tag {
  id: string;
  name: string;
  color: string;
  created_at: string;
}

export const kNewTagColor = '#cdd6f4';

export const catalogue = computed(() => tags.value as Tag[]);

export async function reloadTags(): Promise<void> {
  tags.value = await invoke<Tag[]>('get_tags');
}

// Runs a catalogue change and reloads the catalogue; null when the change failed.
async function change<T>(run: () => Promise<T>): Promise<T | null> {
  try {
    const out = await run();
    await reloadTags();
    return out;
  } catch (e) {
    reportError(t('tags.failed'), e);
    return null;
  }
}

// Creates a tag; its id, or null when nothing was created.
export function createTag(name: string, color: string): Promise<string | null> {
  const trimmed = name.trim();
  if (trimmed === '') return Promise.resolve(null);
  return change(() => invoke<string>('create_tag', { name: trimmed, color }));
}

export async function updateTag(id: string, name: string, color: string): Promise<void> {
  const trimmed = name.trim();
  if (trimmed === '') return;
  await change(() => invoke('update_tag', { id, name: trimmed, color }));
}

export async function deleteTag(id: string): Promise<void> {
  await change(() => invoke('delete_tag', { id }));
}

// The note's tags that the catalogue knows, in the note's order.
export function knownTags(ids: readonly string[] | null, list: readonly Tag[]): Tag[] {
  const byId = new Map(list.map((tag) => [tag.id, tag]));
  return (ids ?? []).map((id) => byId.get(id)).filter((tag): tag is Tag => tag !== undefined);
}

// The note's tag list after ticking or unticking `id`; null stands for an empty list.
export function toggledTagList(ids: readonly string[] | null, id: string, on: boolean): string[] | null {
  const list = (ids ?? []).filter((x) => x !== id);
  if (on) list.push(id);
  return list.length > 0 ? list : null;
}

// Whether the tag catalogue dialog is open (the toolbar's "Edit Tags" opens it).
export const tagCatalogueOpen = ref(false);
