// Popups that follow the editor: listeners told of every update of a rich editor, and the one popup that takes the
// editor's navigation keys (arrows, Enter, Escape) while the user types its query in the document.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { registerProsePlugin } from '../chips/bridge';

const listeners = new Map<EditorView, Set<() => void>>();

/** Calls `listener` after every update of `view` until the returned function runs. */
export function onViewUpdate(view: EditorView, listener: () => void): () => void {
  let set = listeners.get(view);
  if (!set) listeners.set(view, (set = new Set()));
  set.add(listener);
  return () => set!.delete(listener);
}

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
      view: (view) => ({
        update: () => listeners.get(view)?.forEach((l) => l()),
        destroy: () => listeners.delete(view),
      }),
      props: {
        handleKeyDown: (_view, event) => (keySink !== null && kNavigation.has(event.key) ? keySink(event) : false),
      },
    }),
);
