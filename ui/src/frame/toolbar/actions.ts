// What the toolbar's buttons lead to, shared by the row and the focused layout's "More" sheet.
import { computed } from 'vue';
import { openDialog, showDialog, toggleDialog, toggleSidePanel } from '../../settings/dialogs';
import { tagCatalogueOpen } from '../../tags/catalogue';
import { templateManagerOpen } from '../../templates/templates';

export const calendarShown = computed(() => openDialog.value === 'calendar');

export function showNotes(): void {
  if (openDialog.value === 'calendar') openDialog.value = null;
}
export function toggleCalendar(): void {
  toggleDialog('calendar');
}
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
