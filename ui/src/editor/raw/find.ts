// The find bar's view of the raw editor.
import { EditorSelection } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { findAll, type FindTarget } from '../find';

export function rawFindTarget(view: EditorView): FindTarget {
  return {
    matches: (query) => findAll(view.state.doc.toString(), query),
    cursor: () => view.state.selection.main.from,
    select(match) {
      view.dispatch({
        selection: EditorSelection.single(match.from, match.to),
        effects: EditorView.scrollIntoView(match.from, { y: 'center' }),
      });
    },
    replace(matches, text) {
      view.dispatch({ changes: matches.map((m) => ({ from: m.from, to: m.to, insert: text })) });
    },
  };
}
