// The note tree from the flat note list: notes grouped under their parent, siblings in list order, roots the notes
// without a parent. A note whose parent is not in the list stays out of the tree, as do notes below it.
import type { NoteEntry } from '../notes/store';

export interface TreeNode {
  note: NoteEntry;
  children: TreeNode[];
}

export function buildTree(entries: readonly NoteEntry[]): TreeNode[] {
  const nodes = new Map<string, TreeNode>();
  for (const note of entries) nodes.set(note.id, { note, children: [] });
  const roots: TreeNode[] = [];
  for (const note of entries) {
    const node = nodes.get(note.id)!;
    if (note.parent_id === null) roots.push(node);
    else nodes.get(note.parent_id)?.children.push(node);
  }
  return roots;
}

// Children lists by parent id ("" for the top level), in list order.
export function childrenIndex(entries: readonly NoteEntry[]): Map<string, NoteEntry[]> {
  const index = new Map<string, NoteEntry[]>();
  for (const note of entries) {
    const key = note.parent_id ?? '';
    const list = index.get(key);
    if (list) list.push(note);
    else index.set(key, [note]);
  }
  return index;
}

// Every id below `id`, at every level.
export function descendantIds(entries: readonly NoteEntry[], id: string): Set<string> {
  const index = childrenIndex(entries);
  const out = new Set<string>();
  const stack = [id];
  while (stack.length > 0) {
    for (const child of index.get(stack.pop()!) ?? []) {
      if (out.has(child.id)) continue;
      out.add(child.id);
      stack.push(child.id);
    }
  }
  return out;
}

// The ancestors of `id`, from the top-level note down to the parent. A cycle or a missing parent ends the walk.
export function ancestors(byId: (id: string) => NoteEntry | undefined, id: string): NoteEntry[] {
  const out: NoteEntry[] = [];
  const seen = new Set<string>([id]);
  let parent = byId(id)?.parent_id ?? null;
  while (parent !== null && !seen.has(parent)) {
    seen.add(parent);
    const note = byId(parent);
    if (!note) break;
    out.push(note);
    parent = note.parent_id;
  }
  return out.reverse();
}

// Whether `id` is `root` or lies below it, walking up from `id`.
export function isInSubtree(byId: (id: string) => NoteEntry | undefined, id: string, root: string): boolean {
  if (id === root) return true;
  return ancestors(byId, id).some((a) => a.id === root);
}

// A row's colour: its own when not empty, none for the empty text, its parent's when it has none of its own.
export function effectiveLeafColor(own: string | null, parentColor: string | null): string | null {
  if (own === null) return parentColor;
  return own === '' ? null : own;
}
