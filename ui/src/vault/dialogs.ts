// The state of the two vault dialogs: the passphrase dialog (unlock or set) and the new-vault dialog. Their
// passphrases and names live only inside the dialog components.
import { reactive } from 'vue';

export type PassphraseMode = 'unlock' | 'set';

export const passphraseDialog = reactive({
  open: false,
  mode: 'unlock' as PassphraseMode,
  label: '',
  // Receives the passphrase; a rejection stays in the dialog as its error.
  action: null as ((passphrase: string) => Promise<void>) | null,
});

export const newVaultDialog = reactive({
  open: false,
  forced: false,
  reason: null as string | null,
});

export function askPassphrase(mode: PassphraseMode, label: string, action: (passphrase: string) => Promise<void>): void {
  Object.assign(passphraseDialog, { open: true, mode, label, action });
}

export function closePassphrase(): void {
  Object.assign(passphraseDialog, { open: false, action: null });
}

export function openNewVault(forced: boolean, reason: string | null = null): void {
  Object.assign(newVaultDialog, { open: true, forced, reason });
}

export function closeNewVault(): void {
  Object.assign(newVaultDialog, { open: false, forced: false, reason: null });
}
