import { describe, expect, it } from 'vitest';
import { createI18n } from 'vue-i18n';
import { i18nOptions, russianPlural, setLanguage, t } from './i18n';

describe('plural rules', () => {
  const english = createI18n<false>(
    i18nOptions({ en: { two: 'one note | {n} notes', three: 'no notes | one note | {n} notes' } }) as never,
  ).global;

  it.each([
    [0, '0 notes', 'no notes'],
    [1, 'one note', 'one note'],
    [2, '2 notes', '2 notes'],
    [21, '21 notes', '21 notes'],
  ])('English with %i', (n, two, three) => {
    expect(english.t('two', { n }, n)).toBe(two);
    expect(english.t('three', { n }, n)).toBe(three);
  });

  it.each([
    [0, 2, 3],
    [1, 0, 1],
    [2, 1, 2],
    [4, 1, 2],
    [5, 2, 3],
    [11, 2, 3],
    [12, 2, 3],
    [14, 2, 3],
    [21, 0, 1],
    [22, 1, 2],
    [25, 2, 3],
    [101, 0, 1],
    [111, 2, 3],
    [112, 2, 3],
    [122, 1, 2],
  ])('Russian with %i: form %i of three, %i of four', (n, three, four) => {
    expect(russianPlural(n, 3)).toBe(three);
    expect(russianPlural(n, 4)).toBe(n === 0 ? 0 : four);
    expect(russianPlural(n, 2)).toBe(n === 1 ? 0 : 1);
  });

  it('Russian messages choose by the Russian rule', () => {
    const ru = createI18n<false>(
      i18nOptions({ en: {}, ru: { notes: '{n} заметка | {n} заметки | {n} заметок' } }) as never,
    ).global;
    (ru.locale as unknown as { value: string }).value = 'ru';
    expect([1, 3, 5, 11, 21, 24].map((n) => ru.t('notes', { n }, n))).toEqual([
      '1 заметка', '3 заметки', '5 заметок', '11 заметок', '21 заметка', '24 заметки',
    ]);
  });
});

describe('languages', () => {
  it('Russian replaces English and falls back to it for a missing key', async () => {
    await setLanguage('ru');
    expect(t('app.noDatabase')).toBe('Нет базы данных');
    expect(t('app.windowTitle', { label: 'X' })).toBe('X — Korvalune');
    await setLanguage('en');
    expect(t('app.noDatabase')).toBe('No database');
  });

  it('"eo" shows the keys', async () => {
    await setLanguage('eo');
    expect(t('app.noDatabase')).toBe('app.noDatabase');
    expect(t('vault.unlockTitle', { label: 'X' })).toBe('vault.unlockTitle');
    await setLanguage('en');
  });
});
