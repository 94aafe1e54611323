// The rows the tree shows, flattened depth first: in search mode only the notes that passed and their ancestors,
// the ancestors open.
import type { NoteEntry } from '../notes/store';
import type { TreeNode } from './build';
import { effectiveLeafColor } from './build';

export interface TreeRow {
  note: NoteEntry;
  depth: number;
  // Whether the row has children that the current mode shows.
  hasChildren: boolean;
  expanded: boolean;
  color: string | null;
}

export interface RowFilter {
  visible: ReadonlySet<string>;
  openAncestors: ReadonlySet<string>;
}

export function flattenRows(
  roots: readonly TreeNode[],
  expanded: (id: string) => boolean,
  filter: RowFilter | null,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number, parentColor: string | null) => {
    for (const node of nodes) {
      const id = node.note.id;
      if (filter && !filter.visible.has(id)) continue;
      const children = filter ? node.children.filter((c) => filter.visible.has(c.note.id)) : node.children;
      const open = children.length > 0 && (filter?.openAncestors.has(id) || expanded(id));
      const color = effectiveLeafColor(node.note.leaf_color, parentColor);
      rows.push({ note: node.note, depth, hasChildren: children.length > 0, expanded: open, color });
      if (open) walk(children, depth + 1, color);
    }
  };
  walk(roots, 0, null);
  return rows;
}
