// The shell's file dialogs for vault files: two filters, a title, and where the dialog starts.
import { invoke } from '../frame/ipc';
import { t } from '../frame/i18n';

function filters() {
  return [
    { name: t('vault.vaultFilter'), extensions: ['vault'] },
    { name: t('vault.allFiles'), extensions: ['*'] },
  ];
}

// The chosen file, or null when the dialog was dismissed.
export async function pickVaultToOpen(startAt: string): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', {
    title: t('vault.openTitle'),
    filters: filters(),
    defaultPath: startAt || null,
    multiple: false,
    directory: false,
  });
}

export async function pickVaultToSave(title: string, defaultPath: string): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { title, filters: filters(), defaultPath: defaultPath || null });
}
