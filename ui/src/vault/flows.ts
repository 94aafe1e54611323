// The vault flows of the database-switcher menu. Failures of a flow are shown in an alert box (and written to the
// console); failures inside a dialog stay in that dialog. A dismissed file dialog ends a flow silently.
import { confirm } from '../frame/confirm';
import { errorText, hasErrorCode, invoke } from '../frame/ipc';
import { t } from '../frame/i18n';
import { settings } from '../frame/settings';
import { notice } from '../frame/toasts';
import {
  completeVaultChange, labelOf, readEncrypted, reloadEverything, vault,
} from '../frame/vault';
import { rememberRecentVault } from '../frame/settings';
import { askPassphrase, closeNewVault } from './dialogs';
import { pickVaultToOpen, pickVaultToSave } from './files';

interface SupersededOriginal {
  path: string;
  was_encrypted: boolean;
}

function alertFailure(key: string, e: unknown): void {
  const message = errorText(e);
  console.error(`[korvalune] ${key}:`, message);
  window.alert(t(key, { message }));
}

async function switchTo(path: string, passphrase: string | null): Promise<void> {
  await completeVaultChange(await invoke<string>('switch_database', { newPath: path, passphrase }));
}

async function trySwitchTo(path: string, passphrase: string | null): Promise<void> {
  await completeVaultChange(await invoke<string>('try_switch_database', { newPath: path, passphrase }));
}

export function unlockCurrent(): void {
  const path = vault.currentPath;
  askPassphrase('unlock', labelOf(path), (passphrase) => switchTo(path, passphrase));
}

export async function openDatabase(): Promise<void> {
  const path = await pickVaultToOpen(vault.currentPath);
  if (path === null) return;
  try {
    await switchTo(path, null);
  } catch (e) {
    if (!hasErrorCode(e, 'ENCRYPTED')) return alertFailure('vault.couldNotOpen', e);
    // The backend made the chosen file current and locked: it waits for its passphrase.
    vault.currentPath = await invoke<string>('get_current_database_path');
    vault.locked = true;
    unlockCurrent();
  }
}

export async function openRecent(path: string): Promise<void> {
  if (!(await invoke<boolean>('vault_exists', { path }))) {
    settings.recentVaults = settings.recentVaults.filter((e) => e.path !== path);
    notice(t('vault.recent'), t('vault.recentGone'));
    return;
  }
  try {
    await trySwitchTo(path, null);
  } catch (e) {
    if (!hasErrorCode(e, 'ENCRYPTED')) return alertFailure('vault.couldNotOpen', e);
    askPassphrase('unlock', labelOf(path), (passphrase) => trySwitchTo(path, passphrase));
  }
}

// Stores `path` as current after a copy or re-encryption; the locked flag stays as it is.
async function adopt(path: string): Promise<void> {
  vault.currentPath = path;
  await readEncrypted();
  rememberRecentVault(path, labelOf(path));
  await reloadEverything();
}

export async function saveAs(): Promise<void> {
  const path = await pickVaultToSave(t('vault.saveAsTitle'), vault.currentPath);
  if (path === null) return;
  try {
    await adopt(await invoke<string>('save_database_as', { newPath: path }));
  } catch (e) {
    alertFailure('vault.couldNotSave', e);
  }
}

// The new-vault dialog's action: a rejection is shown in the dialog; a dismissed file dialog leaves it open.
export async function createVault(name: string): Promise<void> {
  const path = await pickVaultToSave(t('vault.createTitle'), `${name}.vault`);
  if (path === null) return;
  try {
    const created = await invoke<string>('create_new_vault', { name, path, passphrase: null, kdfTier: null });
    vault.currentPath = created;
    vault.locked = false;
    vault.encrypted = false;
    rememberRecentVault(created, name);
    closeNewVault();
    await reloadEverything();
  } catch (e) {
    throw hasErrorCode(e, 'VAULT_NAME_CONFLICT') ? t('vault.nameConflict') : errorText(e);
  }
}

export async function encrypt(): Promise<void> {
  const path = await pickVaultToSave(t('vault.locationTitle'), vault.currentPath);
  if (path === null) return;
  askPassphrase('set', labelOf(path), async (passphrase) => {
    await adopt(await invoke<string>('reencrypt_database', { newPath: path, passphrase, kdfTier: settings.kdfTier }));
    setTimeout(() => void offerRemovalOfOriginal(), 0);
  });
}

export async function decrypt(): Promise<void> {
  const path = await pickVaultToSave(t('vault.locationTitle'), vault.currentPath);
  if (path === null) return;
  if (!(await confirm(t('vault.decryptConfirm')))) return;
  try {
    await adopt(await invoke<string>('reencrypt_database', { newPath: path, passphrase: null, kdfTier: null }));
  } catch (e) {
    alertFailure('vault.couldNotDecrypt', e);
  }
}

export async function offerRemovalOfOriginal(): Promise<void> {
  let original: SupersededOriginal | null;
  try {
    original = await invoke<SupersededOriginal | null>('superseded_original_info');
  } catch (e) {
    console.error('[korvalune] superseded_original_info:', e);
    return;
  }
  if (!original) return;
  const bestEffort = t('vault.bestEffort');
  const message = original.was_encrypted
    ? t('vault.supersededEncrypted', { path: original.path, bestEffort })
    : t('vault.supersededPlain', { path: original.path, bestEffort });
  const agreed = await confirm(message, { confirmLabel: t('vault.deleteOriginal'), cancelLabel: t('vault.keepIt') });
  if (!agreed) {
    notice(t('vault.originalFile'), t('vault.keptOriginal', { path: original.path }));
    return;
  }
  try {
    await invoke('remove_superseded_original');
    notice(t('vault.originalFile'), t('vault.removedOriginal'));
  } catch (e) {
    alertFailure('vault.couldNotRemove', e);
  }
}
