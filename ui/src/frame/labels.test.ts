import { describe, expect, it } from 'vitest';
import { sizeText, vaultLabel } from './labels';

const words = { noDatabase: 'No database', defaultVault: 'Default' };
const defaultPath = '/home/ana/.local/share/org.korvalune.app/korvalune.vault';

describe('the display label of a vault path', () => {
  it.each([
    ['', 'No database'],
    ['[mem]', '[mem]'],
    ['[mem', '[mem'],
    [defaultPath, 'Default'],
    [defaultPath.toUpperCase(), 'Default'],
    ['C:\\Users\\Ana\\Work.VAULT', 'Work'],
    ['/srv/notes/archive.sqlite3', 'archive'],
    ['/srv/notes/old.db', 'old'],
    ['/srv/notes/plain.sqlite', 'plain'],
    ['/srv/notes/keep.txt', 'keep.txt'],
    ['/srv/notes/two.vault.vault', 'two.vault'],
    ['/srv/notes/', '/srv/notes/'],
  ])('%j is shown as %j', (path, label) => {
    expect(vaultLabel(path, defaultPath, words)).toBe(label);
  });

  it('compares with the default path after turning backslashes into slashes', () => {
    expect(vaultLabel('C:/Data/Korvalune.vault', 'c:\\data\\korvalune.vault', words)).toBe('Default');
  });
});

describe('size texts', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    [1048575, '1024.0 KiB'],
    [1048576, '1.0 MiB'],
    [5 * 1048576 + 104858, '5.1 MiB'],
  ])('%j bytes read %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
