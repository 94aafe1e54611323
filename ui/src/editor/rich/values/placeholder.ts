// The "◎" that marks where a plan goes while its form is open.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { registerProsePlugin } from '../chips/bridge';

const placeholderKey = new PluginKey<number | null>('kvl-values-placeholder');

/** Shows the mark at `pos`, or hides it (null). */
export function showPlanPlaceholder(view: EditorView, pos: number | null): void {
  if (!view.dom.isConnected) return;
  view.dispatch(view.state.tr.setMeta(placeholderKey, pos).setMeta('addToHistory', false));
}

registerProsePlugin(
  () =>
    new Plugin<number | null>({
      key: placeholderKey,
      state: {
        init: () => null,
        apply(tr, pos) {
          const next = tr.getMeta(placeholderKey) as number | null | undefined;
          if (next !== undefined) return next;
          return pos === null ? null : tr.mapping.map(pos);
        },
      },
      props: {
        decorations(state) {
          const pos = placeholderKey.getState(state);
          if (pos === null || pos === undefined || pos > state.doc.content.size) return null;
          const mark = () => {
            const span = document.createElement('span');
            span.className = 'kvl-chip kvl-chip-plan kvl-plan-placeholder';
            span.textContent = '◎';
            return span;
          };
          return DecorationSet.create(state.doc, [Decoration.widget(pos, mark, { side: 1 })]);
        },
      },
    }),
);
