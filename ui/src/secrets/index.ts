// Secret references join the rich editor: the chip's drawing, and the form that makes ("secret") or edits
// ("edit:secret") one.
import type { NodeView } from '@milkdown/kit/prose/view';
import {
  cancelAction, chipKindOf, confirmAction, registerAction, registerChipView, showChipPopup,
  type ActionContext, type ChipViewContext,
} from '../editor/rich/chips/bridge';
import { chipElement } from '../editor/rich/chips/draw';
import { writeChip } from '../chips/grammar';
import { readSecretReference, secretLabel, writeSecretReference, type SecretReference } from './reference';
import SecretFormPopover from './SecretFormPopover.vue';

// Drawn as "🔑 " vault "/" entry " (" field ")"; a click opens the form (the chip core runs "edit:secret").
function drawSecretChip({ node }: ChipViewContext): NodeView {
  let current = node;
  const dom = chipElement('secret', String(node.attrs.content ?? ''));
  const draw = () => {
    const content = String(current.attrs.content ?? '');
    dom.dataset.chipContent = content;
    dom.textContent = secretLabel(readSecretReference(content));
  };
  draw();
  return {
    dom,
    update(next) {
      if (next.type !== current.type) return false;
      current = next;
      draw();
      return true;
    },
    ignoreMutation: () => true,
  };
}

function openForm(context: ActionContext, initial: { entry: string; field: string } | null): void {
  let done = false;
  const close = showChipPopup(SecretFormPopover, {
    visible: true,
    anchor: context.anchor,
    initial,
    onConfirm: (ref: SecretReference) => {
      if (done) return;
      done = true;
      close();
      confirmAction(placeFor(context), writeChip('secret', writeSecretReference(ref)));
    },
    onCancel: () => {
      if (done) return;
      done = true;
      close();
      cancelAction(context);
    },
  });
}

// An edited chip is replaced only while a secret chip still stands at its position; otherwise the new chip goes in
// at the cursor.
function placeFor(context: ActionContext): ActionContext {
  if (!context.chip) return context;
  const node = context.view.state.doc.nodeAt(context.chip.pos);
  if (node && chipKindOf(node) === 'secret') return { ...context, from: context.chip.pos, to: context.chip.pos + node.nodeSize };
  const head = context.view.state.selection.head;
  return { ...context, from: head, to: head };
}

registerChipView('secret', drawSecretChip);
registerAction('secret', (context) => openForm(context, null));
registerAction('edit:secret', (context) => {
  const ref = readSecretReference(context.chip?.content ?? '');
  openForm(context, { entry: ref.entry, field: ref.field });
});
