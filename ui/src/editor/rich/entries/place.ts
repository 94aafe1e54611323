// Where the entry form's result goes: a new entry before the top-level block holding the cursor when the cursor is
// at that block's very start, else right after that block; an edited entry is replaced in place.
import { Selection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import type { EntryFields } from '../../../chips/entry';
import { REF_ENTRY, attrsOf } from './node';

/** Inserts a new entry; `from`..`to` (a typed trigger and its query) is deleted first. */
export function insertEntry(view: EditorView, fields: EntryFields, from: number, to: number): void {
  const { state } = view;
  const type = state.schema.nodes[REF_ENTRY];
  if (!type) return;
  const tr = state.tr;
  if (to > from) tr.delete(from, to);
  const $pos = tr.doc.resolve(Math.min(from, tr.doc.content.size));
  let at: number;
  if ($pos.depth === 0) at = $pos.pos;
  else {
    const start = $pos.before(1);
    const first = Selection.findFrom(tr.doc.resolve(start), 1, true);
    at = first !== null && first.from >= $pos.pos ? start : $pos.after(1);
  }
  tr.insert(at, type.create(attrsOf(fields)));
  view.dispatch(tr.scrollIntoView());
}

/** Replaces the entry at `pos` when an entry is still there; false otherwise. */
export function replaceEntry(view: EditorView, pos: number, fields: EntryFields): boolean {
  const node = view.state.doc.nodeAt(pos);
  if (!node || node.type.name !== REF_ENTRY) return false;
  view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, attrsOf(fields)));
  return true;
}
