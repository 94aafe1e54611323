// Cursor positions of the rich editor: the marker handed over from the raw editor, and stored positions clamped to
// the document.
import type { Node } from '@milkdown/kit/prose/model';
import { Selection, TextSelection } from '@milkdown/kit/prose/state';

/** The position of the first occurrence of `marker` in a text block, case-insensitively; null when none has it. */
export function findMarker(doc: Node, marker: string): number | null {
  const wanted = marker.toLowerCase();
  let found: number | null = null;
  doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (!node.isTextblock) return true;
    const at = node.textContent.toLowerCase().indexOf(wanted);
    if (at < 0) return false;
    // Walk the block's children to turn the text offset into a document position.
    let left = at;
    node.forEach((child, offset) => {
      if (found !== null) return;
      // A chip counts as its written text; a marker that starts inside one lands before it.
      const size = child.textContent.length;
      if (left <= size && child.isText) found = pos + 1 + offset + left;
      else if (left < size) found = pos + 1 + offset;
      else left -= size;
    });
    if (found === null) found = pos + 1;
    return false;
  });
  return found;
}

export function selectionNear(doc: Node, pos: number): Selection {
  const clamped = Math.min(Math.max(0, Math.round(pos)), doc.content.size);
  return TextSelection.near(doc.resolve(clamped));
}
