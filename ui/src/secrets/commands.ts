// The backend's KeePass and secret-clipboard commands. Nothing here keeps a credential or a secret: each call takes
// what it needs and hands back the answer.
import { invoke } from '../frame/ipc';
import type { ResolvedSecret, SecretRef } from './reference';

export interface KeepassAuthOutcome {
  credential: string;
  freshlyPaired: boolean;
}

export const authenticate = (existing: string | null) => invoke<KeepassAuthOutcome>('keepass_authenticate', { existing });

export const validateSecret = (credential: string, entry: string, field: string) =>
  invoke<boolean>('validate_secret', { credential, entry, field });

export const resolveSecrets = (credential: string, refs: SecretRef[]) =>
  invoke<ResolvedSecret[]>('resolve_secrets', { credential, refs });

export const writeSecretToClipboard = (text: string) => invoke<null>('write_secret_to_clipboard', { text });

export const clearSecretClipboard = () => invoke<null>('clear_secret_clipboard');
