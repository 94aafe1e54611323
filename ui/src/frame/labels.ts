// Texts the frame derives from data: the display label of a vault path and the size text of a byte count.
// The few fixed words come from the caller, already translated.

export interface LabelWords {
  noDatabase: string;
  defaultVault: string;
}

const kVaultSuffix = /\.(vault|db|sqlite|sqlite3)$/i;

function slashed(path: string): string {
  return path.replace(/\\/g, '/');
}

export function vaultLabel(path: string, defaultPath: string, words: LabelWords): string {
  if (path === '') return words.noDatabase;
  if (path.startsWith('[')) return path;
  if (defaultPath !== '' && slashed(path).toLowerCase() === slashed(defaultPath).toLowerCase()) {
    return words.defaultVault;
  }
  const component = slashed(path).split('/').pop() ?? '';
  if (component === '') return path;
  return component.replace(kVaultSuffix, '');
}

export function sizeText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '—';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1048576).toFixed(1)} MiB`;
}
