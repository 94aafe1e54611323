// Secret references join the rich editor: the chip's drawing, and the form that makes ("secret") or edits
// ("edit:secret") one.
import {
  cancelAction, chipKindOf, confirmAction, registerAction, registerChipView, runAction, showChipPopup,
  type ActionContext, type ChipViewContext,
} from '../editor/rich/chips/bridge';
import { writeChip } from '../chips/grammar';
import { readSecretReference, secretLabel, writeSecretReference, type SecretReference } from './reference';
import SecretFormPopover from './SecretFormPopover.vue';

function drawSecretChip({ node, view, getPos }: ChipViewContext) {
  const dom = document.createElement('span');
  dom.className = 'kvl-chip kvl-chip-secret';
  dom.dataset.chipKind = 'secret';
  dom.contentEditable = 'false';
  let current = node;
  const draw = () => {
    dom.textContent = secretLabel(readSecretReference(String(current.attrs.content ?? '')));
  };
  draw();
  dom.addEventListener('mousedown', (e) => {
    if (e.button === 0) e.preventDefault();
  });
  dom.addEventListener('click', () => {
    const pos = getPos();
    if (pos === undefined || !view.editable) return;
    const r = dom.getBoundingClientRect();
    const content = String(current.attrs.content ?? '');
    runAction('edit:secret', {
      view,
      from: pos,
      to: pos + current.nodeSize,
      trigger: null,
      anchor: { left: r.left, top: r.top, width: r.width, height: r.height },
      inList: false,
      chip: { kind: 'secret', content, pos },
    });
  });
  return {
    dom,
    update(next: typeof node) {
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
