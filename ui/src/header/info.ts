// The rows of the note info popover.
import type { NoteEntry } from '../notes/store';

export interface InfoTexts {
  empty: string;
  yes: string;
  no: string;
  inherit: string;
  blocked: string;
}

export function infoRows(note: NoteEntry, texts: InfoTexts): [string, string][] {
  const or = (v: string | null | undefined) => (v === null || v === undefined || v === '' ? texts.empty : v);
  const leaf = note.leaf_color === null ? texts.inherit : note.leaf_color === '' ? texts.blocked : note.leaf_color;
  return [
    ['id', or(note.id)],
    ['parentId', or(note.parent_id)],
    ['historyId', or(note.history_id)],
    ['sortOrder', String(note.sort_order)],
    ['created', or(note.created_at)],
    ['updated', or(note.updated_at)],
    ['autocheckpoint', note.auto_checkpoint_enabled ? texts.yes : texts.no],
    ['leafColor', leaf],
    ['noteColor', or(note.note_color)],
    ['treatment', or(note.note_color_treatment)],
    ['tags', or((note.tags ?? []).join(', '))],
  ];
}

// The view state indented by two spaces; the text itself when it does not parse.
export function viewStateText(text: string, empty: string): string {
  if (text.trim() === '') return empty;
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}
