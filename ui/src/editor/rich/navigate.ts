// Going to a search or calendar hit in the rich editor: the occurrence (0-based, the first when there are fewer) of
// the match text, case-insensitively, in the rendered text (a chip counts as the text it shows; when the shown texts
// hold no occurrence, as its written text); its paragraph, list item, heading, quote or table cell is scrolled
// smoothly to the centre and outlined by a flash for 1600 ms.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorView } from '@milkdown/kit/prose/view';
import { findAll } from '../find';

export const kFlashMs = 1600;
const kBlocks = 'p, li, h1, h2, h3, h4, h5, h6, blockquote, td, th';

type LeafText = (node: ProseNode, pos: number) => string;

// Start positions of the occurrences of `text`, each text block read with `leafText` for its inline atoms.
function occurrences(view: EditorView, text: string, leafText: LeafText): number[] {
  const hits: number[] = [];
  view.state.doc.descendants((block, blockPos) => {
    if (!block.isTextblock) return true;
    let joined = '';
    const starts: Array<{ at: number; pos: number; size: number }> = [];
    block.forEach((child, offset) => {
      const pos = blockPos + 1 + offset;
      const piece = child.isText ? child.text! : leafText(child, pos);
      starts.push({ at: joined.length, pos, size: child.isText ? piece.length : 0 });
      joined += piece;
    });
    for (const m of findAll(joined, text, 0)) {
      let at = starts[0];
      for (const s of starts) if (s.at <= m.from) at = s;
      hits.push(at.pos + Math.min(m.from - at.at, at.size));
    }
    return false;
  });
  return hits;
}

function shownText(view: EditorView): LeafText {
  return (node, pos) => (view.nodeDOM(pos) as HTMLElement | null)?.textContent ?? node.textContent;
}

export function navigateToHit(view: EditorView, text: string, occurrence: number): boolean {
  let hits = occurrences(view, text, shownText(view));
  if (hits.length === 0) hits = occurrences(view, text, (node) => node.textContent);
  if (hits.length === 0) return false;
  const at = hits[occurrence < hits.length && occurrence >= 0 ? occurrence : 0];
  const { node } = view.domAtPos(at);
  const element = (node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement)?.closest(kBlocks);
  if (!element) return false;
  element.scrollIntoView({ behavior: 'smooth', block: 'center' });
  element.classList.add('kvl-hit-flash');
  setTimeout(() => element.classList.remove('kvl-hit-flash'), kFlashMs);
  return true;
}
