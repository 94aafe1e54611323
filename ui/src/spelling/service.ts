// The page's spelling service: one per page, shared by both editors, the pill and bar, Settings and the toolbar.
//
// It keeps the last spelling status, a cache of check answers and the ignore list. A cache key is "m" (Markdown
// text) or "p" (plain text), U+0000, then the text; the cache holds at most 4000 texts and is emptied whole before
// new answers would push it past that. Ranges are [start, end) in UTF-16 code units of their text. The generation
// rises on every status change and every ignored word (both empty the cache); editors re-check when it changes.
import { ref, shallowRef, type Ref } from 'vue';
import { invoke } from '../frame/ipc';
import { isAndroid } from '../frame/settings';

export interface DictionaryInfo {
  name: string;
  active: boolean;
}

export interface SpellStatus {
  dictionaries: DictionaryInfo[];
  personal: string[];
}

export type SpellRange = [number, number];

export type Call = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const kMaxCachedTexts = 4000;

export function cacheKey(text: string, markdown: boolean): string {
  return `${markdown ? 'm' : 'p'}\u0000${text}`;
}

export function hasActiveDictionary(status: SpellStatus | null): boolean {
  return status !== null && status.dictionaries.some((d) => d.active);
}

export class SpellingService {
  readonly status: Ref<SpellStatus | null> = shallowRef(null);
  readonly generation = ref(0);
  private readonly cache = new Map<string, SpellRange[]>();
  private readonly ignored = new Set<string>();
  private pendingRefresh: Promise<void> | null = null;

  constructor(
    private readonly call: Call,
    readonly supported: boolean,
  ) {}

  get cachedTexts(): number {
    return this.cache.size;
  }

  // Concurrent refreshes share one request; a failure leaves the status as it was.
  refresh(): Promise<void> {
    if (!this.pendingRefresh) {
      this.pendingRefresh = this.call<SpellStatus>('spell_status')
        .then((s) => this.take(s))
        .catch(() => {})
        .finally(() => {
          this.pendingRefresh = null;
        });
    }
    return this.pendingRefresh;
  }

  async check(texts: readonly string[], markdown: boolean): Promise<SpellRange[][]> {
    const none = () => texts.map((): SpellRange[] => []);
    if (!this.supported) return none();
    if (this.status.value === null) await this.refresh();
    if (!hasActiveDictionary(this.status.value)) return none();

    const keys = texts.map((t) => cacheKey(t, markdown));
    const missing: string[] = [];
    const missingKeys = new Set<string>();
    keys.forEach((key, i) => {
      if (this.cache.has(key) || missingKeys.has(key)) return;
      missingKeys.add(key);
      missing.push(texts[i]);
    });
    // Answers that arrive after a status change or an ignored word still answer this call, but are not cached.
    const fresh = new Map<string, SpellRange[]>();
    if (missing.length > 0) {
      const generation = this.generation.value;
      const answer = await this.call<SpellRange[][]>('spell_check', { texts: missing, markdown });
      missing.forEach((text, i) => fresh.set(cacheKey(text, markdown), answer[i] ?? []));
      if (generation === this.generation.value) {
        if (this.cache.size + missing.length > kMaxCachedTexts) this.cache.clear();
        for (const [key, ranges] of fresh) this.cache.set(key, ranges);
      }
    }
    return keys.map((key, i) => {
      const ranges = fresh.get(key) ?? this.cache.get(key) ?? [];
      return ranges.filter(([start, end]) => !this.ignored.has(texts[i].slice(start, end)));
    });
  }

  suggest(word: string): Promise<string[]> {
    return this.call<string[]>('spell_suggest', { word });
  }

  addWord(word: string): Promise<void> {
    return this.change('spell_add_word', { word });
  }

  removeWord(word: string): Promise<void> {
    return this.change('spell_remove_word', { word });
  }

  addDictionary(): Promise<void> {
    return this.change('spell_add_dictionary', {});
  }

  removeDictionary(name: string): Promise<void> {
    return this.change('spell_remove_dictionary', { name });
  }

  setDictionaryActive(name: string, active: boolean): Promise<void> {
    return this.change('spell_set_dictionary_active', { name, active });
  }

  // Exact texts only: ignoring "teh" leaves "Teh" flagged.
  ignore(word: string): void {
    this.ignored.add(word);
    this.invalidate();
  }

  isIgnored(word: string): boolean {
    return this.ignored.has(word);
  }

  private async change(name: string, args: Record<string, unknown>): Promise<void> {
    this.take(await this.call<SpellStatus>(name, args));
  }

  private take(status: SpellStatus): void {
    this.status.value = status;
    this.invalidate();
  }

  private invalidate(): void {
    this.cache.clear();
    this.generation.value += 1;
  }
}

export const spelling = new SpellingService(
  <T>(name: string, args?: Record<string, unknown>) => invoke<T>(name, args),
  !isAndroid(navigator.userAgent),
);
