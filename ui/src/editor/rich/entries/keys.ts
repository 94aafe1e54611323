// A selected entry card is never replaced by typing: a plain letter key (or text input) while the card is the
// selection leaves it as it is. Deleting it (Backspace, Delete, cut) stays a deliberate act.
import { NodeSelection, Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import { REF_ENTRY } from './node';

const cardSelected = (state: EditorState) => state.selection instanceof NodeSelection && state.selection.node.type.name === REF_ENTRY;

export const cardKeys = () =>
  new Plugin({
    key: new PluginKey('kvl-card-keys'),
    props: {
      handleKeyDown(view, event) {
        const plain = event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
        if (!plain || !cardSelected(view.state)) return false;
        event.preventDefault();
        return true;
      },
      handleTextInput: (view) => cardSelected(view.state),
    },
  });
