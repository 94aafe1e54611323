// What follows an import (the note list and tags reloaded, the main note opened, the notice with "Remove this import")
// and the Markdown export routine. The note list, the tree and the open note are the page's own stores; tests put
// stand-ins in their place with `connectNoteViews`.
import { confirm } from '../frame/confirm';
import { t } from '../frame/i18n';
import { errorText, invoke, isCancelled } from '../frame/ipc';
import { reportError } from '../frame/report';
import { notice } from '../frame/toasts';
import { useNotes } from '../notes/store';
import { reloadTags } from '../tags/catalogue';
import { selectNote } from '../tree/actions';
import { setExpanded } from '../tree/state';
import type { ExportResult, ImportResult, NoteInfo } from './plan';

export interface NoteViews {
  // The current note list after reloading it.
  reloadNotes(): Promise<NoteInfo[]>;
  openNoteId(): string | null;
  // Saves the open note, then closes it.
  closeOpenNote(): Promise<void> | void;
  openNote(id: string): void;
  reloadDeletedNotes(): void;
  reloadTags(): Promise<void>;
}

const notes = useNotes();

const page: NoteViews = {
  reloadNotes: async () => {
    await notes.reload();
    return notes.entries.value;
  },
  openNoteId: () => notes.selectedId.value,
  closeOpenNote: () => selectNote(null),
  openNote: (id) => {
    void selectNote(id).then(() => setExpanded([id], true));
  },
  // The deleted-notes dialog reads its list again whenever the note list changes.
  reloadDeletedNotes: () => {},
  reloadTags,
};
let views: NoteViews = page;

export function connectNoteViews(connected: Partial<NoteViews>): void {
  views = { ...page, ...connected };
}

export const currentNotes = (): Promise<NoteInfo[]> => views.reloadNotes();

export async function afterImport(result: ImportResult): Promise<void> {
  await Promise.all([views.reloadTags().catch(() => {}), views.reloadNotes().catch(() => [])]);
  if (result.primaryNoteId) views.openNote(result.primaryNoteId);
  const detail = t('app.importDoneDetail', { n: result.warnings }, result.warnings);
  notice(t('app.importDone', { n: result.notes }, result.notes), detail, {
    label: t('app.removeImport'),
    run: () => void removeImport(result),
  });
}

// Deletes the imported branches and the report note, one at a time; notes the user already deleted are skipped.
export async function removeImport(result: ImportResult): Promise<void> {
  const open = views.openNoteId();
  if (open !== null && result.createdIds.includes(open)) await views.closeOpenNote();
  try {
    const present = new Set((await views.reloadNotes()).map((n) => n.id));
    for (const id of [...result.branchHeadIds, result.reportNoteId]) {
      if (!present.has(id)) continue;
      await invoke('delete_note_subtree', { id });
    }
  } catch (e) {
    reportError(t('app.errors.deleteNoteFailed'), e);
  } finally {
    await views.reloadNotes().catch(() => []);
    views.reloadDeletedNotes();
  }
}

export async function exportMarkdown(): Promise<void> {
  const go = await confirm(t('app.exportConfirm'), { confirmLabel: t('app.exportConfirmAction'), destructive: false });
  if (!go) return;
  try {
    const result = await invoke<ExportResult>('export_markdown');
    notice(
      t('app.exportDone', { n: result.notes }, result.notes),
      t('app.exportDoneDetail', { n: result.attachments, root: result.root }, result.attachments),
    );
  } catch (e) {
    if (isCancelled(e)) return;
    console.error('Markdown export failed:', e);
    reportError(t('app.errors.exportFailed', { message: errorText(e) }), errorText(e));
  }
}
