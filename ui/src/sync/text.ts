// Turns the sync messages into text in the current language; a backend text is shown as it came.
import { useI18n } from 'vue-i18n';
import type { Message } from './records';

export function useSyncText(): (m: Message | string) => string {
  const { t } = useI18n();
  return (m) => {
    if (typeof m === 'string') return m;
    const params = m.params ?? {};
    return m.count === undefined ? t(m.key, params) : t(m.key, params, m.count);
  };
}
