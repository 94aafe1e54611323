// The one popup that takes the editor's navigation keys (arrows, Enter, Escape) while the user types its query in the
// document.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { registerProsePlugin } from '../chips/bridge';

type KeySink = (event: KeyboardEvent) => boolean;
let keySink: KeySink | null = null;
export function setKeySink(sink: KeySink | null): void {
  keySink = sink;
}

const kNavigation = new Set(['ArrowDown', 'ArrowUp', 'Enter', 'Escape']);

registerProsePlugin(
  () =>
    new Plugin({
      key: new PluginKey('kvl-values-watch'),
      props: {
        handleKeyDown: (_view, event) => (keySink !== null && kNavigation.has(event.key) ? keySink(event) : false),
      },
    }),
);
