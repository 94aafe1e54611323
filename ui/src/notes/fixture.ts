// Note entries for the page's unit tests: only the fields a test names differ from these.
import type { NoteEntry } from './store';

export function entry(fields: Partial<NoteEntry> & { id: string }): NoteEntry {
  return {
    parent_id: null,
    title: fields.id,
    content: '',
    sort_order: 0,
    created_at: '2024-01-01T00:00:00Z',
    updated_at: '2024-01-01T00:00:00Z',
    view_state: '{}',
    history_id: fields.id,
    auto_checkpoint_enabled: true,
    leaf_color: null,
    note_color: null,
    note_color_treatment: null,
    tags: null,
    ...fields,
  };
}
