// Room to type after the last block: ArrowDown out of a table or an entry card that ends the note, and a click below
// the last block, put the cursor in a paragraph after it, made when there is none. (Code blocks leave the same way
// from their own editor, through `leaveBelow`.)
import { NodeSelection, Plugin, PluginKey, Selection, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

/**
 * Moves the cursor to the first place after `end` (the end of a block) that takes it; with none, a paragraph is
 * made there. The view gets the focus.
 */
export function leaveBelow(view: EditorView, end: number): void {
  const { state } = view;
  const after = Selection.findFrom(state.doc.resolve(end), 1);
  let tr = state.tr;
  if (after) tr.setSelection(after);
  else {
    tr = tr.insert(end, state.schema.nodes.paragraph.create());
    tr.setSelection(TextSelection.create(tr.doc, end + 1));
  }
  view.dispatch(tr.scrollIntoView());
  view.focus();
}

// The end of the note when the cursor sits at the bottom of its last block and that block is one that holds no
// paragraph to type on below it (the last row of a table, a selected entry card or another atom); null otherwise.
function closedEndBelow(view: EditorView): number | null {
  const { selection, doc } = view.state;
  const last = doc.lastChild;
  if (!last) return null;
  const lastStart = doc.content.size - last.nodeSize;
  if (selection instanceof NodeSelection) return selection.from === lastStart && last.isAtom ? doc.content.size : null;
  if (!selection.empty || selection.$head.depth < 1 || selection.$head.before(1) !== lastStart) return null;
  if (last.type.name !== 'table' || selection.$head.index(1) !== last.childCount - 1) return null;
  return view.endOfTextblock('down') ? doc.content.size : null;
}

const kKey = new PluginKey('kvl-below');

// Comes before the table's own arrow keys.
export const roomBelow = new Plugin({
      key: kKey,
      props: {
        handleKeyDown(view, event) {
          if (event.key !== 'ArrowDown' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
          const end = closedEndBelow(view);
          if (end === null) return false;
          leaveBelow(view, end);
          return true;
        },
        handleDOMEvents: {
          // A press on the editor's own area below its last block (not on a block).
          mousedown(view, event) {
            if (event.button !== 0 || event.target !== view.dom || !view.editable) return false;
            const last = view.dom.lastElementChild;
            if (!last || event.clientY <= last.getBoundingClientRect().bottom) return false;
            event.preventDefault();
            const doc = view.state.doc;
            const lastNode = doc.lastChild;
            if (lastNode?.type.name === 'paragraph') {
              view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, doc.content.size - 1)).scrollIntoView());
              view.focus();
            } else leaveBelow(view, doc.content.size);
            return true;
          },
        },
      },
});
