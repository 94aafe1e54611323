// Links in the editor are text: a click never navigates, whether the editor is editable or not.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { $prose } from '@milkdown/kit/utils';

export const linksStay = $prose(
  () =>
    new Plugin({
      key: new PluginKey('kvl-links-stay'),
      props: {
        handleDOMEvents: {
          click(_view, event) {
            if ((event.target as Element | null)?.closest?.('a')) event.preventDefault();
            return false;
          },
          auxclick(_view, event) {
            if ((event.target as Element | null)?.closest?.('a')) event.preventDefault();
            return false;
          },
        },
      },
    }),
);
