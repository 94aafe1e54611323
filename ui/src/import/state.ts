// Whether the import dialog is open; the database menu opens it and the dialog's close and done end it.
import { ref } from 'vue';
import { afterImport } from './outcome';
import type { ImportResult } from './plan';

export const importDialogOpen = ref(false);

export function openImportDialog(): void {
  importDialogOpen.value = true;
}

export function finishImport(result: ImportResult): void {
  importDialogOpen.value = false;
  void afterImport(result);
}
