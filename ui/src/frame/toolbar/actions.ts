// What the toolbar's buttons lead to, shared by the row and the focused layout's "More" sheet.
import { showDialog, toggleSidePanel } from '../../settings/dialogs';
import { tagCatalogueOpen } from '../../tags/catalogue';
import { templateManagerOpen } from '../../templates/templates';
import { addActionPointsStep, addRecentNotesStep, openSearch } from '../../search/state';
import { layout } from '../layout';
import { calendarShown, closeCalendar, onTheList, toggleCalendar } from '../screens';

export { calendarShown, toggleCalendar };

export function showNotes(): void {
  closeCalendar();
}

// The note list's views need the list on screen: the focused layout leaves the note screen for it, the full layout
// leaves the calendar.
function listView(run: () => void): () => void {
  return onTheList(() => {
    if (layout.value === 'docked') closeCalendar();
    run();
  });
}
export const search = listView(openSearch);
export const recentNotes = listView(addRecentNotesStep);
export const actionPoints = listView(addActionPointsStep);
export function openTagCatalogue(): void {
  tagCatalogueOpen.value = true;
}
export function toggleTemplates(): void {
  templateManagerOpen.value = !templateManagerOpen.value;
}
export function toggleHelp(): void {
  toggleSidePanel('help');
}
export function openSettings(): void {
  showDialog('settings');
}
