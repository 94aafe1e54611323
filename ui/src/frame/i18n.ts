// Interface languages. English is part of the page; Russian and "eo" (every message shows its own key) are chunks of
// their own, loaded on first use. Every catalogue is compiled when the page is built: the page's policy allows no
// evaluation of code at run time. A key missing in the current language falls back to English; messages that read
// the same in every language (the product name, the names of the languages) live only in the English catalogue.
//
// Plural forms are separated by " | ". English: two forms are one | other, three are zero | one | other. Russian:
// two forms are one | other, three are one | few | many, four are zero | one | few | many.
import { createI18n, type I18nOptions } from 'vue-i18n';
import en from './locales/en.json';
import type { Language } from './settings';

export function russianPlural(choice: number, forms: number): number {
  const n = Math.abs(choice);
  if (forms < 3) return n === 1 ? 0 : 1;
  const offset = forms >= 4 ? 1 : 0;
  if (offset === 1 && n === 0) return 0;
  const mod10 = n % 10;
  const mod100 = n % 100;
  if (mod10 === 1 && mod100 !== 11) return offset;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return offset + 1;
  return offset + 2;
}

export function i18nOptions(messages: I18nOptions['messages']): I18nOptions {
  return {
    legacy: false,
    locale: 'en',
    fallbackLocale: 'en',
    messages,
    pluralRules: { ru: russianPlural },
    missingWarn: false,
    fallbackWarn: false,
  };
}

export const i18n = createI18n<false>(i18nOptions({ en }) as never);
export const t = i18n.global.t;

type Catalogue = Record<string, unknown>;
const loaders: Record<Exclude<Language, 'en'>, () => Promise<Catalogue>> = {
  ru: () => import('./locales/ru.json').then((m) => m.default as Catalogue),
  eo: () => import('./locales/eo').then((m) => m.default),
};
const loaded = new Set<string>(['en']);

// Switches the language, loading its catalogue first; a catalogue that fails to load leaves the language unchanged.
export async function setLanguage(language: Language): Promise<void> {
  if (!loaded.has(language)) {
    const load = loaders[language as Exclude<Language, 'en'>];
    if (!load) return;
    try {
      i18n.global.setLocaleMessage(language, (await load()) as never);
      loaded.add(language);
    } catch (e) {
      console.error(`[korvalune] language ${language} not loaded:`, e);
      return;
    }
  }
  (i18n.global.locale as unknown as { value: string }).value = language;
  document.documentElement.lang = language;
}
