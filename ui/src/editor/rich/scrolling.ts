// Scrolling the rich editor for others: to a heading by its text (the cursor goes there, centred) and to an entry
// card by its alias (smooth, centred).
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

/** Scrolls the editor's scroll box so the cursor sits in its middle. */
export function centreCursor(view: EditorView): void {
  const coords = view.coordsAtPos(view.state.selection.head);
  const scroller = view.dom.closest('.kvl-editor-scroll') as HTMLElement | null;
  if (scroller) scroller.scrollTop += coords.top - scroller.getBoundingClientRect().top - scroller.clientHeight / 2;
}

/** Puts the cursor in the first heading whose text, white space collapsed, equals `text`; false when none does. */
export function scrollToHeading(view: EditorView, text: string): boolean {
  const wanted = collapse(text);
  let found: number | null = null;
  view.state.doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (node.type.name !== 'heading') return true;
    if (collapse(node.textContent) === wanted) found = pos + 1;
    return false;
  });
  if (found === null) return false;
  view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(found))).setMeta('addToHistory', false));
  view.focus();
  centreCursor(view);
  return true;
}

/** Scrolls to (centres) the first entry card whose alias label reads "(" alias ")"; false when none does. */
export function scrollToEntry(view: EditorView, alias: string): boolean {
  const label = `(${alias})`;
  const element = [...view.dom.querySelectorAll('.kvl-ref-entry-alias')].find((e) => e.textContent === label);
  if (!element) return false;
  (element.closest('.kvl-ref-entry') ?? element).scrollIntoView({ behavior: 'smooth', block: 'center' });
  return true;
}
