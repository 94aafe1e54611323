// The search steps of this session (never stored) and what they leave of the note list.
import { computed, ref, shallowRef, watch } from 'vue';
import { invoke } from '../frame/ipc';
import { reportError } from '../frame/report';
import { t } from '../frame/i18n';
import { useNotes } from '../notes/store';
import { evaluateSteps, scopeAfterChange, visibleInSearch, type SearchHit, type SearchStep, type TermScope } from './steps';

export const steps = shallowRef<SearchStep[]>([]);
export const scope = ref<TermScope>('full');
export const conflicts = shallowRef<Set<string>>(new Set());
export const searchMode = computed(() => steps.value.length > 0);

export async function reloadConflicts(): Promise<void> {
  try {
    conflicts.value = new Set(await invoke<string[]>('notes_with_conflicts'));
  } catch (e) {
    reportError(t('search.conflictsFailed'), e);
  }
}

function setSteps(next: SearchStep[]): void {
  const hadConflicts = steps.value.some((s) => s.kind === 'conflicts');
  steps.value = next;
  scope.value = scopeAfterChange(next);
  if (!hadConflicts && next.some((s) => s.kind === 'conflicts')) void reloadConflicts();
}

export function addStep(step: SearchStep): void {
  setSteps([...steps.value, step]);
}

// Keeps the steps before `index`.
export function removeStepsFrom(index: number): void {
  setSteps(steps.value.slice(0, index));
}

const notes = useNotes();

// Until the notes' texts are in, no note passes: the tree shows that the list is still loading.
export const results = computed(() => {
  if (!searchMode.value) return null;
  if (!notes.textsLoaded.value) return new Map<string, SearchHit[]>();
  return evaluateSteps(notes.entries.value, steps.value, { now: Date.now(), conflicts: conflicts.value });
});

export const shown = computed(() => (results.value === null ? null : visibleInSearch(notes.byId, results.value.keys())));

// The toolbar's buttons: "Search" opens the panel, "Recent Notes" and "Action Points" add their steps.
export const panelOpen = ref(false);
// Counts the toolbar's requests to search, so that the panel's field takes the focus also when it is open already.
export const searchAsked = ref(0);
export function openSearch(): void {
  panelOpen.value = true;
  searchAsked.value++;
}
export function addRecentNotesStep(): void {
  addStep({ kind: 'recents', days: 7 });
}
export function addActionPointsStep(): void {
  addStep({ kind: 'action_points_unchecked' });
}
watch(searchMode, (on) => {
  if (!on) scope.value = 'full';
});
