// Enter in a list item: the preset's split, except that the new item is never ticked, as in every task list (the
// split would otherwise copy the tick, and a copied tick reads as done work). Enter at the very start of an item's
// text makes the new, empty item above it; the item keeps its text and its tick.
import { keymap } from '@milkdown/kit/prose/keymap';
import type { NodeType } from '@milkdown/kit/prose/model';
import { splitListItem } from '@milkdown/kit/prose/schema-list';
import type { Command, Transaction } from '@milkdown/kit/prose/state';

function untick(tr: Transaction, pos: number, itemType: NodeType): void {
  const at = tr.doc.nodeAt(pos);
  if (at?.type === itemType && at.attrs.checked === true) tr.setNodeMarkup(pos, undefined, { ...at.attrs, checked: false });
}

const splitItem: Command = (state, dispatch) => {
  const { $from } = state.selection;
  if ($from.depth < 2 || $from.node(-1).type.name !== 'list_item') return false;
  const item = $from.node(-1);
  const emptyLast = $from.parent.content.size === 0 && item.childCount === $from.indexAfter(-1);
  const textStart = $from.parentOffset === 0 && $from.parent.content.size > 0 && $from.index(-1) === 0;
  const itemPos = $from.before(-1);
  return splitListItem(item.type)(
    state,
    dispatch &&
      ((tr) => {
        const $cursor = tr.selection.$from;
        // As the preset does: an empty last item of a nested list moves out as an item like the one around it.
        if (emptyLast && $from.depth >= 4) tr.setNodeMarkup($cursor.before(-1), undefined, $from.node(-3).attrs);
        untick(tr, textStart ? itemPos : $cursor.before(-1), item.type);
        dispatch(tr);
      }),
  );
};

// Comes before the list keys of the preset.
export const taskItems = keymap({ Enter: splitItem });
