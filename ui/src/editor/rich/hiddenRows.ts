// Copying or cutting in the rich editor leaves out the rows a branch filter hides: the clipboard gets the visible
// rows only, and a cut removes only those, keeping the hidden rows in the document.
import type { Node, Slice } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { hiddenRowRanges } from './filtering';

interface Range {
  from: number;
  to: number;
}

// The hidden rows inside the selection, clipped to it, outermost only, in document order.
function hiddenInSelection(state: EditorState): Range[] {
  const { from, to } = state.selection;
  if (from === to) return [];
  const out: Range[] = [];
  for (const range of hiddenRowRanges(state)) {
    const clipped = { from: Math.max(from, range.from), to: Math.min(to, range.to) };
    if (clipped.from >= clipped.to) continue;
    const last = out[out.length - 1];
    if (last && clipped.from < last.to) last.to = Math.max(last.to, clipped.to);
    else out.push(clipped);
  }
  return out;
}

/** The selection's content without its hidden rows; null when the selection holds none. */
export function visibleSelection(state: EditorState): Slice | null {
  const hidden = hiddenInSelection(state);
  if (hidden.length === 0) return null;
  const tr = state.tr;
  for (let i = hidden.length - 1; i >= 0; i--) tr.delete(hidden[i].from, hidden[i].to);
  const { from, to } = state.selection;
  return tr.doc.slice(tr.mapping.map(from, -1), tr.mapping.map(to, 1), true);
}

// What a cut removes around the hidden rows: every node wholly in the selection that holds no hidden row (a text
// block its parent cannot do without only loses its text), and the selected text of the text blocks at the ends. The
// text blocks on either side of a hidden row are not joined.
function visibleParts(state: EditorState, hidden: readonly Range[]): Range[] {
  const { from, to } = state.selection;
  const out: Range[] = [];
  const walk = (parent: Node, contentStart: number) => {
    parent.forEach((child, offset, index) => {
      const start = contentStart + offset;
      const end = start + child.nodeSize;
      if (end <= from || start >= to) return;
      if (hidden.some((h) => h.from <= start && end <= h.to)) return;
      const whole = from <= start && end <= to && !hidden.some((h) => h.from < end && start < h.to);
      if (whole && parent.canReplace(index, index + 1)) out.push({ from: start, to: end });
      else if (child.isTextblock) out.push({ from: Math.max(from, start + 1), to: Math.min(to, end - 1) });
      else walk(child, start + 1);
    });
  };
  walk(state.doc, 0);
  return out.filter((r) => r.from < r.to);
}

/** Deletes the selection's visible parts and keeps its hidden rows; null when the selection holds none. */
export function cutVisible(state: EditorState): Transaction | null {
  const hidden = hiddenInSelection(state);
  if (hidden.length === 0) return null;
  const parts = visibleParts(state, hidden);
  const tr = state.tr;
  for (let i = parts.length - 1; i >= 0; i--) tr.delete(parts[i].from, parts[i].to);
  return tr.scrollIntoView();
}

export const hiddenRowsClipboard = new Plugin({
  key: new PluginKey('kvl-hidden-rows-clipboard'),
  props: {
    transformCopied: (slice, view) => visibleSelection(view.state) ?? slice,
    handleDOMEvents: {
      cut(view, event) {
        const tr = cutVisible(view.state);
        if (!tr || !event.clipboardData) return false;
        const { dom, text } = view.serializeForClipboard(view.state.selection.content());
        event.preventDefault();
        event.clipboardData.clearData();
        event.clipboardData.setData('text/html', dom.innerHTML);
        event.clipboardData.setData('text/plain', text);
        view.dispatch(tr.setMeta('uiEvent', 'cut'));
        return true;
      },
    },
  },
});
