// The actions of entries and ref chips: "ref-entry" opens the entry form to create, "edit:ref-entry" to edit the
// clicked entry card, "ref-chip" the ref picker.
import { DEFAULT_ENTRY_COLOR, type EntryFields } from '../../../chips/entry';
import { saveRoutine } from '../../session';
import { cancelAction, confirmAction, registerAction, showChipPopup, typedEnd, type ActionContext } from '../chips/bridge';
import { REF_ENTRY, fieldsOf } from './node';
import { insertEntry, replaceEntry } from './place';
import RefEntryFormPopover from './RefEntryFormPopover.vue';
import RefPickerPopover from './RefPickerPopover.vue';

function emptyFields(): EntryFields {
  return { name: '', alias: '', color: DEFAULT_ENTRY_COLOR, outline: '', notes: '', tagsText: '', extraFields: [] };
}

const currentNoteId = () => saveRoutine.open.value?.id ?? null;

function openForm(context: ActionContext, initial: EntryFields, position?: number): void {
  const close = showChipPopup(RefEntryFormPopover, {
    visible: true,
    anchor: context.anchor,
    initial,
    position,
    noteId: currentNoteId(),
    onConfirm: (fields: EntryFields) => {
      close();
      const { view } = context;
      if (!view.editable || !view.dom.isConnected) return;
      if (position !== undefined) replaceEntry(view, position, fields);
      else {
        insertEntry(view, fields, context.from, context.trigger === null ? context.to : typedEnd(context));
      }
      view.focus();
    },
    onCancel: () => {
      close();
      if (position === undefined) cancelAction(context);
    },
  });
}

registerAction('ref-entry', (context) => openForm(context, emptyFields()));

registerAction('edit:ref-entry', (context) => {
  const node = context.view.state.doc.nodeAt(context.from);
  if (!node || node.type.name !== REF_ENTRY) return;
  openForm(context, fieldsOf(node), context.from);
});

registerAction('ref-chip', (context) => {
  const close = showChipPopup(RefPickerPopover, {
    visible: true,
    anchor: context.anchor,
    noteId: currentNoteId(),
    onSelect: (alias: string) => {
      close();
      confirmAction(context, `@ref[${alias}]`);
    },
    onCancel: () => {
      close();
      cancelAction(context);
    },
  });
});
