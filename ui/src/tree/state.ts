// The tree's live state: the toggled set in local storage, the row expansion it gives, and the search mode's
// forced-open ancestors.
import { computed, shallowRef } from 'vue';
import { settings } from '../frame/settings';
import { useNotes } from '../notes/store';
import { isExpanded, kToggledIdsKey, parseToggled, withExpanded, withToggled } from './expanded';

function readStored(): Set<string> {
  try {
    return parseToggled(localStorage.getItem(kToggledIdsKey));
  } catch {
    return new Set();
  }
}

export const toggled = shallowRef<Set<string>>(readStored());

function store(next: Set<string>): void {
  toggled.value = next;
  try {
    localStorage.setItem(kToggledIdsKey, JSON.stringify([...next]));
  } catch (e) {
    console.error('[korvalune] expanded notes not saved:', e);
  }
}

export function rowExpanded(id: string): boolean {
  return isExpanded(toggled.value, settings.expandNewByDefault, id);
}

export function toggleRow(id: string): void {
  store(withToggled(toggled.value, id));
}

// Leaves the set (and the rows drawn from it) untouched when every row already is as asked, as the ancestors of a
// selected note mostly are.
export function setExpanded(ids: Iterable<string>, expanded: boolean): void {
  const next = withExpanded(toggled.value, settings.expandNewByDefault, ids, expanded);
  if (next.size === toggled.value.size && [...next].every((id) => toggled.value.has(id))) return;
  store(next);
}

export function forgetToggled(id: string): void {
  if (!toggled.value.has(id)) return;
  const next = new Set(toggled.value);
  next.delete(id);
  store(next);
}

// Every note that has children: what expand all and collapse all act on.
const parents = computed(() => {
  const ids = new Set<string>();
  for (const note of useNotes().entries.value) if (note.parent_id !== null) ids.add(note.parent_id);
  return ids;
});

export function expandAll(expanded: boolean): void {
  setExpanded(parents.value, expanded);
}
