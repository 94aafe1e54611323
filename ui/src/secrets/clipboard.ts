// A native copy out of a field that shows a secret goes through the backend's secret clipboard, so the text is
// offered without being kept by clipboard managers and is taken off the clipboard when the secret's popup closes.
import { t } from '../frame/i18n';
import { reportError } from '../frame/report';
import { writeSecretToClipboard } from './commands';

export function copyFromField(event: ClipboardEvent): void {
  const field = event.target as HTMLInputElement | HTMLTextAreaElement;
  event.preventDefault();
  const start = field.selectionStart ?? 0;
  const end = field.selectionEnd ?? 0;
  const text = end > start ? field.value.slice(start, end) : '';
  if (text === '') return;
  writeSecretToClipboard(text).catch((e) => reportError(t('secrets.copyFailed'), e));
}
