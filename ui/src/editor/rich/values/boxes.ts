// Checklist boxes in the rich editor: a press on a task item's box (drawn in front of its first line) ticks or clears
// it; ticking then clears the item's statuses (see recompute).
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { registerProsePlugin } from '../chips/bridge';

registerProsePlugin(
  () =>
    new Plugin({
      key: new PluginKey('kvl-values-boxes'),
      props: {
        handleDOMEvents: {
          mousedown(view, event) {
            const li = event.target as HTMLElement | null;
            if (!(li instanceof HTMLLIElement) || li.dataset.itemType !== 'task' || event.button !== 0) return false;
            // The box sits left of the item's content.
            const content = li.firstElementChild?.getBoundingClientRect();
            if (!content || event.clientX >= content.left) return false;
            event.preventDefault();
            if (!view.editable) return true;
            const pos = view.posAtDOM(li, 0) - 1;
            const node = view.state.doc.nodeAt(pos);
            if (node?.type.name !== 'list_item') return true;
            view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, checked: node.attrs.checked !== true }));
            return true;
          },
        },
      },
    }),
);
