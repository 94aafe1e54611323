// Secret references: the content of an "@secret[…]" chip.
//
//   content = pair *(";" pair),  pair = key "=" value,  keys: provider, vault, entry, field
// Reading splits at ";" and each piece at its first "=", trims key and value, ignores other keys and percent-decodes
// every value as a URI component (a value that does not decode is taken as it stands). A missing provider means
// "keepasshttp", a missing vault "KeePass". Writing puts out all four keys in that order, each value encoded with
// encodeURIComponent (letters, digits and - _ . ! ~ * ' ( ) stay; everything else, "/" and space included, becomes
// %XX per UTF-8 byte).
import { scanChips } from '../chips/grammar';

export interface SecretReference {
  provider: string;
  vault: string;
  entry: string;
  field: string;
}

/** What the backend resolves: the entry text KeePass matches against an entry's URL, and the field's name. */
export interface SecretRef {
  entry: string;
  field: string;
}

export interface ResolvedSecret {
  entry: string;
  field: string;
  value: string | null;
  error: string | null;
}

export const kDefaultProvider = 'keepasshttp';
export const kDefaultVault = 'KeePass';

const KEYS = ['provider', 'vault', 'entry', 'field'] as const;
type Key = (typeof KEYS)[number];

function decode(value: string): string {
  try {
    return decodeURIComponent(value);
  } catch {
    return value;
  }
}

export function readSecretReference(content: string): SecretReference {
  const values: Partial<Record<Key, string>> = {};
  for (const piece of content.split(';')) {
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    const key = piece.slice(0, eq).trim();
    if ((KEYS as readonly string[]).includes(key)) values[key as Key] = decode(piece.slice(eq + 1).trim());
  }
  return {
    provider: values.provider || kDefaultProvider,
    vault: values.vault || kDefaultVault,
    entry: values.entry ?? '',
    field: values.field ?? '',
  };
}

export function writeSecretReference(ref: SecretReference): string {
  return KEYS.map((key) => `${key}=${encodeURIComponent(ref[key])}`).join(';');
}

export function isValidReference(ref: SecretReference): boolean {
  return ref.entry !== '' && ref.field !== '';
}

/** The chip's label: "🔑 " vault "/" entry " (" field ")". */
export function secretLabel(ref: SecretReference): string {
  return `🔑 ${ref.vault}/${ref.entry} (${ref.field})`;
}

/** Whether a selection's Markdown holds a secret chip (a backslash before "[" accepted). */
export function hasSecretChip(markdown: string): boolean {
  return scanChips(markdown, { escaped: true, kinds: ['secret'] }).length > 0;
}

/** The valid references of a text, distinct by (entry, field), in order of first appearance. */
export function secretRefsIn(markdown: string): SecretRef[] {
  const seen = new Set<string>();
  const refs: SecretRef[] = [];
  for (const chip of scanChips(markdown, { escaped: true, kinds: ['secret'] })) {
    const ref = readSecretReference(chip.content);
    if (!isValidReference(ref)) continue;
    const key = JSON.stringify([ref.entry, ref.field]);
    if (seen.has(key)) continue;
    seen.add(key);
    refs.push({ entry: ref.entry, field: ref.field });
  }
  return refs;
}

/**
 * The text with every valid secret chip replaced by its value, or by "[secret unavailable: " entry "/" field "]"
 * when the answer for its pair has none; all other text, invalid secret chips included, stays.
 */
export function revealSecrets(markdown: string, resolved: readonly ResolvedSecret[]): string {
  const values = new Map<string, string | null>();
  for (const r of resolved) values.set(JSON.stringify([r.entry, r.field]), r.value);
  let out = '';
  let at = 0;
  for (const chip of scanChips(markdown, { escaped: true, kinds: ['secret'] })) {
    const ref = readSecretReference(chip.content);
    if (!isValidReference(ref)) continue;
    const value = values.get(JSON.stringify([ref.entry, ref.field]));
    out += markdown.slice(at, chip.start) + (typeof value === 'string' ? value : `[secret unavailable: ${ref.entry}/${ref.field}]`);
    at = chip.end;
  }
  return out + markdown.slice(at);
}
