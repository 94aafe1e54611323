// Going to a search or calendar hit in the rich editor: the occurrence (0-based, the first when there are fewer) of
// the match text, case-insensitively, in the rendered text; its paragraph, list item, heading, quote or table cell is
// scrolled smoothly to the centre and outlined by a flash for 1600 ms.
import type { EditorView } from '@milkdown/kit/prose/view';
import { findAll } from '../find';

export const kFlashMs = 1600;
const kBlocks = 'p, li, h1, h2, h3, h4, h5, h6, blockquote, td, th';

export function navigateToHit(view: EditorView, text: string, occurrence: number): boolean {
  const hits: number[] = [];
  view.state.doc.descendants((node, pos) => {
    if (node.isText && node.text) for (const m of findAll(node.text, text, pos)) hits.push(m.from);
    return true;
  });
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
