// The insert menu and the pickers behind it: the tag picker, the note picker, help and the block items, registered as
// actions, and the menu's three openings (typed ":?", a toolbar group, the context menu at a point).
//
// A picker opened by a typed trigger replaces the trigger and its query when it confirms, and removes them when it is
// cancelled; opened from a menu it inserts at the cursor. The menu's typed query ends as typed text when the menu
// closes without a pick; a pick first deletes ":?" and the query, then runs the item at the cursor.
import { defineComponent, h, reactive, shallowRef, type VNode } from 'vue';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import {
  actionAtCursor, activeRichView, anchorAt, cancelAction, confirmAction, registerAction, registerProsePlugin, runAction,
  showChipPopup, type ActionContext, type AnchorRect,
} from '../bridge';
import { writeChip } from '../../../../chips/grammar';
import { writeMention, type Mention } from '../../../../chips/pairs';
import type { InsertGroup } from '../../../../chips/insertmenu';
import { extendsMenuQuery, extendsPickerQuery } from '../../../../chips/triggers';
import { catalogue, type Tag } from '../../../../tags/catalogue';
import { sidePanel } from '../../../../settings/dialogs';
import { saveRoutine } from '../../../session';
import TagPickerDropdown from '../../../../chips/ui/TagPickerDropdown.vue';
import RelPickerPopover from '../../../../chips/ui/RelPickerPopover.vue';
import InsertMenuPopover, { type MenuCancel } from '../../../../chips/ui/InsertMenuPopover.vue';
import { BLOCK_ITEMS, isBlockItem, runBlockItem } from './blocks';
import { cursorInList, makeTriggerPlugin, trackQuery } from './typing';

/** Shows what `render` draws in the editor's popup host until the returned function runs. */
function popup(render: () => VNode): () => void {
  return showChipPopup(defineComponent(() => render));
}

/** Shows a picker that keeps a query typed after its trigger; `show` gets the current query and a finishing step. */
function queryPicker(
  context: ActionContext,
  accepts: (ch: string) => boolean,
  show: (query: string, finish: () => void) => VNode,
): void {
  const state = reactive({ query: '' });
  let stop = () => {};
  let close = () => {};
  const finish = () => {
    stop();
    close();
  };
  close = popup(() => show(state.query, finish));
  stop = trackQuery(context, accepts, { query: (q) => (state.query = q), end: close });
}

function tagPicker(context: ActionContext): void {
  queryPicker(context, extendsPickerQuery, (query, finish) =>
    h(TagPickerDropdown, {
      tags: catalogue.value,
      query,
      anchor: context.anchor,
      visible: true,
      searchable: context.trigger === null,
      onSelect(tag: Tag) {
        finish();
        confirmAction(context, writeChip('tag', tag.name));
      },
      onCancel() {
        finish();
        cancelAction(context);
      },
    }),
  );
}

function notePicker(context: ActionContext): void {
  const close = popup(() =>
    h(RelPickerPopover, {
      visible: true,
      anchor: context.anchor,
      currentNoteId: saveRoutine.open.value?.id ?? null,
      onSelect(mention: Mention) {
        close();
        confirmAction(context, writeChip('rel', writeMention(mention)));
      },
      onCancel() {
        close();
        cancelAction(context);
      },
    }),
  );
}

/** Opens the help panel; typed as ":help ", the trigger goes first. */
function help(context: ActionContext): void {
  if (context.trigger !== null) confirmAction(context, '');
  sidePanel.value = 'help';
}

/** Runs a menu item at the cursor: a block item, or the action of a chip item (nothing when none is registered). */
function runItem(view: EditorView, id: string): void {
  if (isBlockItem(id)) runBlockItem(view, id);
  else runAction(id, actionAtCursor(view, cursorInList(view.state)));
}

// ---- the insert menu --------------------------------------------------------------------------------------------

interface OpenMenu {
  close: () => void;
  group: InsertGroup | null;
}
let openMenu: OpenMenu | null = null;
/** The toolbar group whose menu is open, for its button. */
export const openInsertGroup = shallowRef<InsertGroup | null>(null);

interface MenuOptions {
  view: EditorView;
  anchor: AnchorRect | Element;
  group: InsertGroup | null;
  /** The typed ":?", whose query the menu follows. */
  typed: ActionContext | null;
}

function showMenu(options: MenuOptions): void {
  openMenu?.close();
  const { view, typed } = options;
  const state = reactive({ query: '' });
  const inList = cursorInList(view.state);
  let stop = () => {};
  const menu: OpenMenu = {
    group: options.group,
    close() {
      stop();
      closePopup();
      if (openMenu === menu) {
        openMenu = null;
        openInsertGroup.value = null;
      }
    },
  };
  const closePopup = popup(() =>
    h(InsertMenuPopover, {
      visible: true,
      anchor: options.anchor,
      query: state.query,
      inList,
      group: options.group,
      onSelect(id: string) {
        menu.close();
        if (typed) view.dispatch(view.state.tr.delete(typed.from, Math.max(typed.to, view.state.selection.head)));
        runItem(view, id);
      },
      onCancel(reason: MenuCancel) {
        menu.close();
        if (reason !== 'outside') view.focus();
      },
      // Closed from outside (its editor went away), the menu is no longer the open one either.
      onVnodeUnmounted: () => menu.close(),
    }),
  );
  openMenu = menu;
  openInsertGroup.value = options.group;
  if (typed) stop = trackQuery(typed, extendsMenuQuery, { query: (q) => (state.query = q), end: menu.close });
}

/** Opens or closes a toolbar group's menu under its button, for the open rich editor. */
export function toggleInsertGroup(group: InsertGroup, button: Element): void {
  if (openMenu && openMenu.group === group) {
    openMenu.close();
    return;
  }
  const view = activeRichView();
  if (view) showMenu({ view, anchor: button, group, typed: null });
}

/** Moves the cursor of the open rich editor to a point and opens the full menu there. */
export function openInsertMenuAt(left: number, top: number): void {
  const view = activeRichView();
  if (!view) return;
  const at = view.posAtCoords({ left, top });
  if (at) view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(at.pos))));
  view.focus();
  showMenu({ view, anchor: { left, top, width: 0, height: 0 }, group: null, typed: null });
}

/** Opens the full menu at a document position of `view`. */
export function openInsertMenu(view: EditorView, pos: number): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(pos))));
  showMenu({ view, anchor: anchorAt(view, pos), group: null, typed: null });
}

registerProsePlugin(makeTriggerPlugin);
registerAction('tag', tagPicker);
registerAction('rel-chip', notePicker);
registerAction('help', help);
registerAction('insert-menu', (context) => showMenu({ view: context.view, anchor: context.anchor, group: null, typed: context }));
for (const item of BLOCK_ITEMS) registerAction(item, (context) => runBlockItem(context.view, item));
