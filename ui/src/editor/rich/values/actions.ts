// The actions of the counting and dating chips: the forms and pickers that write them, the chips inserted directly
// ("+num" and its kin, "now"), and the edits a click on a drawn chip opens.
import type { EditorView } from '@milkdown/kit/prose/view';
import type { ChipKind } from '../../../chips/grammar';
import { writeChip } from '../../../chips/grammar';
import { nowWhen, writeWhen } from '../../../values/when';
import { addedUpPlanOf } from '../../../values/totals';
import { cancelAction, confirmAction, registerAction, showChipPopup, type ActionContext } from '../chips/bridge';
import { itemOfLine, lineAround, lineOf, listItemsAround, totalsItemAt } from './lines';
import { chipInputAt } from './views';
import { trackQuery } from '../chips/insert/typing';
import { extendsPickerQuery } from '../../../chips/triggers';
import { showPlanPlaceholder } from './placeholder';
import DeadlineForm from './DeadlineForm.vue';
import WhenForm from './WhenForm.vue';
import PlanForm from './PlanForm.vue';
import StatusPicker from './StatusPicker.vue';

function chipAction(kind: ChipKind, form: typeof DeadlineForm | typeof WhenForm) {
  return (ctx: ActionContext) =>
    showChipPopup(form, {
      anchor: ctx.anchor,
      initial: ctx.chip?.content ?? '',
      onConfirm: (value: string) => confirmAction(ctx, writeChip(kind, value)),
      onCancel: () => cancelAction(ctx),
    });
}

for (const id of ['deadline', 'edit:deadline']) registerAction(id, chipAction('deadline', DeadlineForm));
for (const id of ['when', 'edit:when']) registerAction(id, chipAction('when', WhenForm));

registerAction('now', (ctx) => confirmAction(ctx, writeChip('when', writeWhen(nowWhen(new Date())))));

// Number and duration chips go in only inside a list item, with value 0; the input of a new "+num" or "+tnum" takes
// the focus.
for (const kind of ['num', 'tnum', 'sum', 'tsum'] as const) {
  registerAction(kind, (ctx) => {
    if (!ctx.inList) {
      cancelAction(ctx);
      return;
    }
    confirmAction(ctx, writeChip(kind, kind === 'num' || kind === 'sum' ? '0' : '00:00'));
    if (kind === 'num' || kind === 'tnum') focusInputBefore(ctx.view);
  });
}

function focusInputBefore(view: EditorView): void {
  const input = chipInputAt(view, view.state.selection.head - 1);
  if (input) {
    input.focus();
    input.select();
  }
}

// ---- plans ------------------------------------------------------------------------------------------------------

function planAction(ctx: ActionContext): void {
  const { doc } = ctx.view.state;
  const around = lineAround(doc, ctx.chip ? ctx.chip.pos : ctx.from);
  if (!around || (!ctx.chip && !ctx.inList)) {
    cancelAction(ctx);
    return;
  }
  const line = lineOf(around.block, around.start);
  const own = (c: { from: number; to: number }) => ctx.chip !== undefined && c.from === ctx.from && c.to === ctx.to;
  const triggerEnd = ctx.trigger !== null ? ctx.from + ctx.trigger.length : ctx.from;
  const chips = line.placed.filter((c) => !own(c) && !(c.from >= ctx.from && c.to <= triggerEnd && ctx.trigger !== null));
  const item = itemOfLine(doc, around.start);
  const below = item ? addedUpPlanOf(totalsItemAt(item.item, item.pos)) : { plan: { addedUp: true, kind: null, min: null, max: null, exact: false }, parts: [] };
  const creating = ctx.chip === undefined;
  if (creating) showPlanPlaceholder(ctx.view, ctx.view.state.selection.head);
  const done = () => {
    if (creating) showPlanPlaceholder(ctx.view, null);
  };
  showChipPopup(PlanForm, {
    anchor: ctx.anchor,
    initial: ctx.chip?.content ?? null,
    chips,
    below,
    onConfirm: (stored: string) => {
      done();
      confirmAction(ctx, writeChip('plan', stored));
    },
    onCancel: () => {
      done();
      cancelAction(ctx);
    },
  });
}
registerAction('plan', planAction);
registerAction('edit:plan', planAction);

// ---- statuses ---------------------------------------------------------------------------------------------------

/** The checklist item holding `pos`, if the innermost list item there has a box. */
export function checklistItemAt(view: EditorView, pos: number): number | null {
  const item = listItemsAround(view.state.doc, pos)[0];
  if (item === undefined) return null;
  return typeof view.state.doc.nodeAt(item)?.attrs.checked === 'boolean' ? item : null;
}

/** Ticks a checklist item's box (the ticking removes its status chips). */
export function tickItem(view: EditorView, pos: number): void {
  const node = view.state.doc.nodeAt(pos);
  if (node) view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, checked: true }));
}

function statusAction(ctx: ActionContext): void {
  const { view } = ctx;
  // A typed trigger's query follows the document (null once it has ended); opened otherwise, there is none.
  let query: string | null = '';
  const listeners = new Set<() => void>();
  const tell = (next: string | null) => {
    query = next;
    listeners.forEach((l) => l());
  };
  const stopQuery = trackQuery(ctx, extendsPickerQuery, { query: tell, end: () => tell(null) });
  const unsubscribe = () => {
    stopQuery();
    listeners.clear();
  };
  showChipPopup(StatusPicker, {
    anchor: ctx.anchor,
    current: ctx.chip?.content ?? null,
    editing: ctx.chip !== undefined,
    query: () => query,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    onPick: (key: string | null) => {
      unsubscribe();
      const item = checklistItemAt(view, ctx.from);
      if (key === 'done' && item !== null) {
        if (ctx.chip === undefined) confirmAction(ctx, '');
        tickItem(view, item);
        view.focus();
      } else confirmAction(ctx, key === null ? '' : writeChip('status', key));
    },
    onCancel: () => {
      unsubscribe();
      cancelAction(ctx);
    },
  });
}
registerAction('status', statusAction);
registerAction('edit:status', statusAction);
