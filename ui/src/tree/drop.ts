// Dropping a dragged note: where on a row it lands, and the parent and sort order it moves to.
import type { NoteEntry } from '../notes/store';
import { childrenIndex, descendantIds } from './build';

export type DropPosition = 'above' | 'below' | 'child' | 'root';

// The top quarter of a row is "above", the bottom quarter "below", the rest "child".
export function dropPosition(offsetY: number, rowHeight: number): Exclude<DropPosition, 'root'> {
  if (offsetY < rowHeight / 4) return 'above';
  if (offsetY > (rowHeight * 3) / 4) return 'below';
  return 'child';
}

export interface MoveTarget {
  parentId: string | null;
  sortOrder: number;
}

function nextSortOrder(siblings: readonly NoteEntry[], movedId: string): number {
  let max: number | null = null;
  for (const s of siblings) if (s.id !== movedId && (max === null || s.sort_order > max)) max = s.sort_order;
  return max === null ? 0 : max + 1;
}

// Where a drop moves `noteId`; null when nothing moves (a drop on the note itself, on one of its descendants, or on a
// note that is gone). "above" and "below" take the target's own sort order or one more; the backend shifts the
// siblings at or after it.
export function moveTarget(
  entries: readonly NoteEntry[],
  noteId: string,
  targetId: string | null,
  position: DropPosition,
): MoveTarget | null {
  if (targetId !== null && (targetId === noteId || descendantIds(entries, noteId).has(targetId))) return null;
  const index = childrenIndex(entries);
  if (position === 'root' || targetId === null) return { parentId: null, sortOrder: nextSortOrder(index.get('') ?? [], noteId) };
  const target = entries.find((e) => e.id === targetId);
  if (!target) return null;
  if (position === 'child') return { parentId: target.id, sortOrder: nextSortOrder(index.get(target.id) ?? [], noteId) };
  return { parentId: target.parent_id, sortOrder: position === 'above' ? target.sort_order : target.sort_order + 1 };
}

export const kAutoScrollZone = 48;

// How far the list scrolls in one animation frame while the pointer is `y` from its top and `height` tall: towards
// the nearer edge within the zone (negative is up), 0 outside it.
export function autoScrollStep(y: number, height: number): number {
  const step = (d: number) => Math.ceil(14 * (1 - Math.max(0, d) / kAutoScrollZone));
  if (y < kAutoScrollZone) return -step(y);
  if (height - y < kAutoScrollZone) return step(height - y);
  return 0;
}
