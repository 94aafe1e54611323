// The start-up of the page once the root view is mounted: the width query, the settings and their appearance, the
// vault's boot state and paths; then the unlock dialog, the reload of an open vault, or the forced new-vault dialog.
import { ref, watch } from 'vue';
import { invoke, setWindowTitle } from './ipc';
import { setLanguage, t } from './i18n';
import { startWidthQuery } from './layout';
import { reportError } from './report';
import { loadSettings, rememberRecentVault, type Settings } from './settings';
import { currentLabel, notesLoading, readEncrypted, reloadEverything, vault, type BootState } from './vault';

// Which vault dialog the start-up asks for.
export type BootDialog = { kind: 'unlock' } | { kind: 'new-vault'; reason: string | null } | null;
export const bootDialog = ref<BootDialog>(null);
export const booted = ref(false);

export function applySettings(s: Settings): void {
  const root = document.documentElement;
  root.style.setProperty('zoom', String(s.uiScale / 100));
  root.style.setProperty('--toolbar-scale', String(s.toolbarScale / 100));
  void setLanguage(s.language);
}

function followWindowTitle(): void {
  watch(currentLabel, (label) => {
    const title = t('app.windowTitle', { label });
    document.title = title;
    setWindowTitle(title);
  });
}

export async function boot(): Promise<void> {
  startWidthQuery();
  loadSettings(applySettings);
  followWindowTitle();
  try {
    const state = await invoke<BootState>('init_database');
    const paths = Promise.all([invoke<string>('get_current_database_path'), invoke<string>('get_default_database_path')]);
    // An open vault's encrypted flag is asked for with the paths rather than after them.
    const encrypted = !state.locked && state.vaultOpen ? readEncrypted() : null;
    encrypted?.catch(() => {});
    const [current, defaultPath] = await paths;
    vault.defaultPath = defaultPath;
    vault.currentPath = current;
    if (state.locked) {
      vault.locked = true;
      bootDialog.value = { kind: 'unlock' };
    } else if (state.vaultOpen) {
      await encrypted;
      rememberRecentVault(current, currentLabel.value);
      await reloadEverything();
    } else {
      bootDialog.value = { kind: 'new-vault', reason: state.openError };
    }
  } catch (e) {
    reportError(t('app.startupError'), e);
  } finally {
    notesLoading.value = false;
    booted.value = true;
    performance.mark('kvl-interactive');
  }
}
