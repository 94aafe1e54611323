// What the layouts show in place of one another: the calendar instead of the note editor (the full layout) or over
// everything (the focused layout), and in the focused layout the note screen instead of the note list. In the focused
// layout the note screen and the calendar are layers of the back navigation, so their closing steps back.
import { computed, ref, watch } from 'vue';
import { useNotes } from '../notes/store';
import { backNavigation } from './backNav';
import { layout } from './layout';

export const calendarShown = ref(false);
// The focused layout's note screen; selecting a note shows it.
export const noteScreenShown = ref(false);

const focused = computed(() => layout.value === 'focused');
export const noteScreenOpen = computed(() => focused.value && noteScreenShown.value);

export function showNoteScreen(): void {
  noteScreenShown.value = true;
}

// Closes a layer: a back step where it is one, else directly.
function close(shown: { value: boolean }): void {
  if (!shown.value) return;
  if (focused.value) backNavigation().back();
  else shown.value = false;
}

export function closeNoteScreen(): void {
  if (noteScreenOpen.value) close(noteScreenShown);
}

export function showCalendar(): void {
  calendarShown.value = true;
}
export function closeCalendar(): void {
  close(calendarShown);
}
export function toggleCalendar(): void {
  if (calendarShown.value) closeCalendar();
  else showCalendar();
}

// A view of the note list (search, recent notes, action points) first returns to the list from the note screen.
export function onTheList(run: () => void): () => void {
  return () => {
    closeNoteScreen();
    run();
  };
}

let following = false;
export function followScreenLayers(): void {
  if (following) return;
  following = true;
  const navigation = backNavigation();
  navigation.track(() => noteScreenOpen.value, () => (noteScreenShown.value = false));
  navigation.track(() => focused.value && calendarShown.value, () => (calendarShown.value = false));
  // Without a note (deleted, or another vault) the note screen has nothing to show and returns to the list.
  watch(useNotes().selectedId, (id) => {
    if (id === null) closeNoteScreen();
  });
}
