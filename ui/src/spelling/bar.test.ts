import { describe, expect, it } from 'vitest';
import { createApp, h, nextTick, shallowRef } from 'vue';
import { i18n } from '../frame/i18n';
import { SpellBarState } from './bar';
import { fixAll, type Misspelling, type SpellingController } from './editing';
import SpellBar from './SpellBar.vue';
import { SpellingService } from './service';

// A document held as a string whose misspellings are every "teh" and "dgo".
function textDocument(initial: string) {
  const list = shallowRef<Misspelling[]>([]);
  let text = initial;
  const scan = () =>
    (list.value = [...text.matchAll(/teh|dgo/g)].map((m) => ({ from: m.index!, to: m.index! + 3, word: m[0] })));
  scan();
  const replaced: number[] = [];
  const controller: SpellingController = {
    misspellings: () => list.value,
    replace(from, to, expected, replacement) {
      if (text.slice(from, to) !== expected) return false;
      replaced.push(from);
      text = text.slice(0, from) + replacement + text.slice(to);
      scan();
      return true;
    },
    atPoint: () => null,
    setCurrent: () => {},
    context: (m) => ({ before: '', word: m.word, after: '' }),
  };
  return { list, controller, replaced, text: () => text };
}

async function mountBar(initial: string, suggestions: string[]) {
  const doc = textDocument(initial);
  const service = new SpellingService(async <T>() => suggestions as T, true);
  const state = new SpellBarState(service);
  state.show();
  const host = document.body.appendChild(document.createElement('div'));
  const app = createApp({
    render: () => h(SpellBar, { state, controller: doc.controller, misspellings: doc.list.value }),
  });
  app.use(i18n).mount(host);
  await new Promise((r) => setTimeout(r, 0));
  await nextTick();
  const bar = host.querySelector<HTMLElement>('[data-test="spell-bar"]')!;
  const key = async (key: string, init: KeyboardEventInit = {}) => {
    bar.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...init }));
    await nextTick();
    await nextTick();
  };
  return { doc, host, bar, key, unmount: () => app.unmount() };
}

describe('fixing every occurrence', () => {
  it('goes from the last to the first, so earlier ranges stay valid', () => {
    const doc = textDocument('teh cat, dgo, teh dog, and teh end');
    expect(fixAll(doc.controller, 'teh', 'the')).toBe(3);
    expect(doc.text()).toBe('the cat, dgo, the dog, and the end');
    expect(doc.replaced).toEqual([27, 14, 0]);
  });
});

describe('the spelling bar', () => {
  it('offers "Fix all (3)" and replaces every occurrence from the end', async () => {
    const { doc, host, unmount } = await mountBar('teh a dgo teh b teh', ['the']);
    expect(host.querySelector('[data-test="spell-position"]')?.textContent).toBe('1 / 4');
    const fixAll = host.querySelector<HTMLButtonElement>('[data-test="spell-fix-all"]')!;
    expect(fixAll.textContent).toBe('Fix all (3)');
    fixAll.click();
    await nextTick();
    expect(doc.text()).toBe('the a dgo the b the');
    expect(host.querySelector('[data-test="spell-fix-all"]')).toBeNull();
    unmount();
  });

  it('fixes with Enter from the input, with Alt+n from the suggestions, and walks with the arrows', async () => {
    const { doc, host, key, unmount } = await mountBar('teh dgo teh', ['the', 'ten']);
    const input = host.querySelector<HTMLInputElement>('[data-test="spell-replacement"]')!;
    expect(input.value).toBe('the');
    await key('ArrowDown');
    expect(host.querySelector('[data-test="spell-word"]')?.textContent).toBe('dgo');
    await key('2', { altKey: true, code: 'Digit2' });
    expect(doc.text()).toBe('teh ten teh');
    await key('ArrowUp');
    await key('ArrowUp');
    expect(host.querySelector('[data-test="spell-position"]')?.textContent).toBe('2 / 2');
    input.value = '  tech ';
    input.dispatchEvent(new Event('input'));
    await key('Enter');
    expect(doc.text()).toBe('teh ten tech');
    unmount();
  });
});
