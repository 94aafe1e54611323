import { describe, expect, it, vi } from 'vitest';
import { barAction, currentOf, kCloseWhenDoneMs, SpellBarState, type BarAction, type KeyLike } from './bar';
import { Schema } from '@milkdown/kit/prose/model';
import { CheckScheduler, lineContext, misspellingAt, type Misspelling } from './editing';
import { plainRuns } from './richSpelling';
import { cacheKey, kMaxCachedTexts, SpellingService, type SpellRange, type SpellStatus } from './service';

const withEnglish: SpellStatus = { dictionaries: [{ name: 'en_US', active: true }], personal: [] };
const allOff: SpellStatus = { dictionaries: [{ name: 'en_US', active: false }], personal: [] };

// A backend that flags every "teh"/"Teh" and records the calls it receives.
function fakeBackend(status: SpellStatus | (() => Promise<SpellStatus>) = withEnglish) {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const call = async <T>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ name, args });
    if (name === 'spell_status') return (typeof status === 'function' ? await status() : status) as T;
    if (name === 'spell_check') {
      const texts = args.texts as string[];
      return texts.map((t) => [...t.matchAll(/teh/gi)].map((m): SpellRange => [m.index!, m.index! + 3])) as T;
    }
    if (name === 'spell_add_word') return { ...withEnglish, personal: [args.word as string] } as T;
    throw 'unexpected';
  };
  const checks = () => calls.filter((c) => c.name === 'spell_check').map((c) => c.args);
  return { call, calls, checks };
}

describe('spelling service', () => {
  it('sends no check without an active dictionary or on an unsupported platform', async () => {
    const cases: Array<[SpellStatus, boolean]> = [
      [{ dictionaries: [], personal: [] }, true],
      [allOff, true],
      [withEnglish, false],
    ];
    for (const [status, supported] of cases) {
      const backend = fakeBackend(status);
      const service = new SpellingService(backend.call, supported);
      expect(await service.check(['teh', 'b'], true)).toEqual([[], []]);
      expect(backend.checks()).toEqual([]);
    }
  });

  it('sends only texts the cache lacks, each distinct text once, keyed by mode', async () => {
    const backend = fakeBackend();
    const service = new SpellingService(backend.call, true);
    expect(await service.check(['teh cat', 'teh cat', 'ok'], false)).toEqual([[[0, 3]], [[0, 3]], []]);
    expect(await service.check(['ok', 'a teh'], false)).toEqual([[], [[2, 5]]]);
    await service.check(['ok'], true);
    expect(backend.checks()).toEqual([
      { texts: ['teh cat', 'ok'], markdown: false },
      { texts: ['a teh'], markdown: false },
      { texts: ['ok'], markdown: true },
    ]);
    expect(cacheKey('ok', true)).toBe('m\u0000ok');
  });

  it('ignores exact texts only, emptying the cache and raising the generation', async () => {
    const backend = fakeBackend();
    const service = new SpellingService(backend.call, true);
    await service.check(['teh Teh'], true);
    const generation = service.generation.value;
    service.ignore('teh');
    expect(service.generation.value).toBe(generation + 1);
    expect(service.cachedTexts).toBe(0);
    expect(await service.check(['teh Teh'], true)).toEqual([[[4, 7]]]);
  });

  it('empties the cache whole before it would pass its cap', async () => {
    const backend = fakeBackend();
    const service = new SpellingService(backend.call, true);
    const texts = Array.from({ length: kMaxCachedTexts - 1 }, (_, i) => `t${i}`);
    await service.check(texts, true);
    expect(service.cachedTexts).toBe(kMaxCachedTexts - 1);
    await service.check(['n1'], true);
    expect(service.cachedTexts).toBe(kMaxCachedTexts);
    await service.check(['n2', 'n3'], true);
    expect(service.cachedTexts).toBe(2);
  });

  it('shares one status request between concurrent refreshes and swallows a failed one', async () => {
    let fail = false;
    const backend = fakeBackend(async () => (fail ? Promise.reject('down') : withEnglish));
    const service = new SpellingService(backend.call, true);
    await Promise.all([service.refresh(), service.refresh(), service.check(['x'], true)]);
    expect(backend.calls.filter((c) => c.name === 'spell_status')).toHaveLength(1);
    fail = true;
    await service.refresh();
    expect(service.status.value).toEqual(withEnglish);
  });

  it('takes the status a word change answers and passes its failures on', async () => {
    const backend = fakeBackend();
    const service = new SpellingService(backend.call, true);
    await service.addWord('Zürich');
    expect(service.status.value?.personal).toEqual(['Zürich']);
    await expect(service.removeWord('x')).rejects.toBe('unexpected');
  });

  it('does not cache an answer that arrived after the status changed', async () => {
    const backend = fakeBackend();
    const service = new SpellingService(async (name, args) => {
      const answer = await backend.call(name, args);
      if (name === 'spell_check') service.ignore('zzz');
      return answer as never;
    }, true);
    expect(await service.check(['teh'], true)).toEqual([[[0, 3]]]);
    expect(service.cachedTexts).toBe(0);
  });
});

describe('spelling bar helpers', () => {
  it('shows up to 30 characters of the line each side, cut back to whole words', () => {
    const cases: Array<[string, string, string]> = [
      ['a teh b', 'a ', ' b'],
      ['one two three four five six seven teh eight nine ten eleven twelve thirteen', '…two three four five six seven ', ' eight nine ten eleven twelve…'],
      ['averyveryverylongwordwithoutanyspacesatall teh', '…', ''],
    ];
    for (const [line, before, after] of cases) {
      const at = line.indexOf('teh');
      expect(lineContext(line, at, at + 3)).toEqual({ before, word: 'teh', after });
    }
  });

  it('finds the misspelling under a position with its ends included', () => {
    const list: Misspelling[] = [{ from: 4, to: 7, word: 'teh' }];
    expect([3, 4, 7, 8].map((p) => misspellingAt(list, p) !== null)).toEqual([false, true, true, false]);
  });

  it('runs a check once, 300 ms after the last scheduling', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const scheduler = new CheckScheduler(run);
    scheduler.schedule();
    vi.advanceTimersByTime(200);
    scheduler.schedule();
    vi.advanceTimersByTime(299);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});

describe('rich editor plain runs', () => {
  const schema = new Schema({
    nodes: {
      doc: { content: 'block+' },
      paragraph: { group: 'block', content: 'inline*' },
      code_block: { group: 'block', content: 'text*', code: true },
      image: { group: 'inline', inline: true },
      text: { group: 'inline' },
    },
    marks: { inlineCode: {}, link: {}, strong: {} },
  });
  const { paragraph, code_block: code, image } = schema.nodes;

  it('joins plain pieces, ends runs at code, links and inline objects, skips code blocks and blank runs', () => {
    const doc = schema.node('doc', null, [
      paragraph.create(null, [
        schema.text('teh '),
        schema.text('bold', [schema.marks.strong.create()]),
        schema.text(' x', []),
        schema.text('code', [schema.marks.inlineCode.create()]),
        schema.text('after'),
        image.create(),
        schema.text('  '),
      ]),
      code.create(null, schema.text('teh code')),
      paragraph.create(null, schema.text('teh')),
      paragraph.create(null, schema.text('see #tag[teh] and @ref[Teh Corp] now')),
    ]);
    const runs = plainRuns(doc);
    expect(runs.map((r) => r.text)).toEqual(['teh bold x', 'after', 'teh', 'see ', ' and ', ' now']);
    for (const run of runs) expect(doc.textBetween(run.start, run.start + run.text.length)).toBe(run.text);
  });
});

describe('spelling bar state', () => {
  const key = (key: string, mods: Partial<KeyLike> = {}): KeyLike => ({
    key,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    ...mods,
  });

  it('maps its keys', () => {
    const cases: Array<[KeyLike, BarAction | null]> = [
      [key('Enter'), { kind: 'fix-input' }],
      [key('Enter', { shiftKey: true }), null],
      [key('1', { altKey: true, code: 'Digit1' }), { kind: 'fix-suggestion', index: 0 }],
      [key('¡', { altKey: true, code: 'Digit1' }), { kind: 'fix-suggestion', index: 0 }],
      [key('5', { altKey: true }), { kind: 'fix-suggestion', index: 4 }],
      [key('6', { altKey: true, code: 'Digit6' }), null],
      [key('1'), null],
      [key('ArrowDown'), { kind: 'next' }],
      [key('ArrowUp', { altKey: true }), null],
      [key('Escape'), { kind: 'close' }],
    ];
    for (const [e, action] of cases) expect(barAction(e), JSON.stringify(e)).toEqual(action);
  });

  it('keeps its index across fixes and wraps', () => {
    const list = ['a', 'b', 'c'].map((word, i): Misspelling => ({ from: i * 2, to: i * 2 + 1, word }));
    expect(currentOf(list, 4)?.word).toBe('b');
    expect(currentOf([], 4)).toBeNull();
    const bar = new SpellBarState(new SpellingService(fakeBackend().call, true));
    bar.step(-1, 3);
    expect(bar.index.value).toBe(2);
  });

  it('closes 1500 ms after the last misspelling went, unless one comes back', () => {
    vi.useFakeTimers();
    const bar = new SpellBarState(new SpellingService(fakeBackend().call, true));
    bar.show();
    bar.counted(0);
    vi.advanceTimersByTime(1000);
    bar.counted(1);
    vi.advanceTimersByTime(1000);
    expect(bar.open.value).toBe(true);
    bar.counted(0);
    vi.advanceTimersByTime(kCloseWhenDoneMs);
    expect(bar.open.value).toBe(false);
    vi.useRealTimers();
  });

  it('asks for a word suggestions once per opening, a failure giving none', async () => {
    let asked = 0;
    const service = new SpellingService(async () => {
      asked += 1;
      throw 'down';
    }, true);
    const bar = new SpellBarState(service);
    bar.show();
    expect(bar.suggestionsFor('teh')).toBeUndefined();
    expect(bar.suggestionsFor('teh')).toBeUndefined();
    await vi.waitFor(() => expect(bar.suggestionsFor('teh')).toEqual([]));
    expect(asked).toBe(1);
  });
});
