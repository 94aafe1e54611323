import { describe, expect, it } from 'vitest';
import enText from './locales/en.json?raw';
import ruText from './locales/ru.json?raw';

// The catalogues as written (the page imports them compiled).
const en = JSON.parse(enText);
const ru = JSON.parse(ruText);

function leaves(tree: Record<string, unknown>, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === 'string') out.set(prefix + k, v);
    else for (const [kk, vv] of leaves(v as Record<string, unknown>, `${prefix}${k}.`)) out.set(kk, vv);
  }
  return out;
}

// Distinct names: Russian plurals have more forms than English ones, each with the same placeholders.
const placeholders = (message: string) => [...new Set([...message.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

describe('the message catalogues', () => {
  const english = leaves(en);
  const russian = leaves(ru);

  it('hold no special character of the message syntax outside a literal interpolation', () => {
    for (const [key, message] of [...english, ...russian]) {
      // " | " separates plural forms.
      const bare = message.replace(/\{'[^']*'\}/g, '').replace(/\{\w+\}/g, '').replace(/ \| /g, '');
      expect(bare, key).not.toMatch(/[{}@$|]/);
    }
  });

  it('translate only English keys, with the same placeholders', () => {
    for (const [key, message] of russian) {
      expect(english.has(key), key).toBe(true);
      expect(placeholders(message), key).toEqual(placeholders(english.get(key)!));
    }
  });
});
