// A native copy out of a field that shows a secret goes through the backend's secret clipboard, so the text is
// offered without being kept by clipboard managers and is taken off the clipboard when the secret's popup closes.
import { t } from '../frame/i18n';
import { reportError } from '../frame/report';
import { clearSecretClipboard, writeSecretToClipboard } from './commands';

/** Copies the field's selection through the secret clipboard; false when nothing was selected. */
export function copyFromField(event: ClipboardEvent): boolean {
  const field = event.target as HTMLInputElement | HTMLTextAreaElement;
  event.preventDefault();
  const start = field.selectionStart ?? 0;
  const end = field.selectionEnd ?? 0;
  const text = end > start ? field.value.slice(start, end) : '';
  if (text === '') return false;
  writeSecretToClipboard(text).catch((e) => reportError(t('secrets.copyFailed'), e));
  return true;
}

export function clearCopiedSecret(): void {
  clearSecretClipboard().catch((e) => reportError(t('secrets.clearFailed'), e));
}

// Focusing a field that shows a secret selects all of it; the click that focused it must not put the caret in
// instead.
export function selectAllOnFocus(event: FocusEvent): void {
  const field = event.target as HTMLInputElement | HTMLTextAreaElement;
  field.select();
  field.addEventListener('mouseup', (e) => e.preventDefault(), { once: true });
}
