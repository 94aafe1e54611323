// Task items: Enter in a ticked task item makes the new item unticked, as in every task list (the split would
// otherwise copy the tick, and a copied tick reads as done work). Enter at the very start of an item's text makes
// the new, empty item above it; the item keeps its text and its tick.
import { keymap } from '@milkdown/kit/prose/keymap';
import type { Node } from '@milkdown/kit/prose/model';
import { splitListItem } from '@milkdown/kit/prose/schema-list';
import type { Command, Transaction } from '@milkdown/kit/prose/state';

function untick(tr: Transaction, pos: number, item: Node): void {
  const at = tr.doc.nodeAt(pos);
  if (at?.type === item.type && at.attrs.checked === true) tr.setNodeMarkup(pos, undefined, { ...at.attrs, checked: false });
}

const splitTicked: Command = (state, dispatch) => {
  const { $from } = state.selection;
  const item = $from.depth >= 2 ? $from.node(-1) : null;
  if (!item || item.type.name !== 'list_item' || item.attrs.checked !== true) return false;
  const textStart = $from.parentOffset === 0 && $from.parent.content.size > 0 && $from.index(-1) === 0;
  const itemPos = $from.before(-1);
  return splitListItem(item.type)(
    state,
    dispatch &&
      ((tr) => {
        const $cursor = tr.selection.$from;
        untick(tr, textStart ? itemPos : $cursor.before(-1), item);
        dispatch(tr);
      }),
  );
};

// Comes before the list keys of the preset.
export const taskItems = keymap({ Enter: splitTicked });
