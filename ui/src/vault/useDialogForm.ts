// What the two vault dialogs share: the error line, the busy flag while their action runs, and the first field,
// which takes the focus when the dialog opens, and again with its text selected when the action failed (the field
// was disabled while busy, which took the focus away), so that what is typed next replaces the refused text. `reset` clears the dialog's own fields at every opening and closing.
import { nextTick, ref, watch } from 'vue';

export function useDialogForm(isOpen: () => boolean, reset: () => void) {
  const error = ref<string | null>(null);
  const busy = ref(false);
  const field = ref<HTMLInputElement | null>(null);

  watch(isOpen, async (open) => {
    reset();
    error.value = null;
    busy.value = false;
    if (open) {
      await nextTick();
      field.value?.focus();
    }
  });

  // Runs the dialog's action while busy; a failure becomes the error line, as `describe` words it.
  async function run(action: () => Promise<void>, describe: (e: unknown) => string): Promise<void> {
    busy.value = true;
    error.value = null;
    try {
      await action();
    } catch (e) {
      error.value = describe(e);
    } finally {
      busy.value = false;
    }
    if (error.value === null) return;
    await nextTick();
    field.value?.focus();
    field.value?.select();
  }

  return { error, busy, field, run };
}
