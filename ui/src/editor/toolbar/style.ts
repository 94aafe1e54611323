// The rich editor's style buttons: each toggles one Markdown mark over the selection of the active editor view.
// "Link" wraps a selection in a link to the selected text itself, or takes a link off again.
import { toggleMark } from '@milkdown/kit/prose/commands';
import type { EditorView } from '@milkdown/kit/prose/view';

export type StyleKind = 'bold' | 'italic' | 'strike' | 'code' | 'link';

export const STYLE_BUTTONS: ReadonlyArray<{ kind: StyleKind; mark: string; glyph: string }> = [
  { kind: 'bold', mark: 'strong', glyph: 'B' },
  { kind: 'italic', mark: 'emphasis', glyph: 'I' },
  { kind: 'strike', mark: 'strike_through', glyph: 'S' },
  { kind: 'code', mark: 'inlineCode', glyph: '</>' },
  { kind: 'link', mark: 'link', glyph: '🔗' },
];

/** Applies one style to the view's selection; false when it cannot apply there. */
export function applyStyle(view: EditorView, kind: StyleKind): boolean {
  const button = STYLE_BUTTONS.find((b) => b.kind === kind);
  const type = button ? view.state.schema.marks[button.mark] : undefined;
  if (!type) return false;
  const { from, to, empty } = view.state.selection;
  let attrs: Record<string, unknown> | undefined;
  if (kind === 'link') {
    if (empty) return false;
    if (!view.state.doc.rangeHasMark(from, to, type)) {
      const href = view.state.doc.textBetween(from, to, ' ').trim();
      if (!href) return false;
      attrs = { href };
    }
  }
  const done = toggleMark(type, attrs)(view.state, view.dispatch);
  view.focus();
  return done;
}
