// The spelling bar's state and keys: the index that survives fixes, its per-opening suggestion cache and the
// closing 1500 ms after the last misspelling is gone.
import { ref } from 'vue';
import type { Misspelling } from './editing';
import { spelling, type SpellingService } from './service';

export const kCloseWhenDoneMs = 1500;
export const kMaxSuggestionKeys = 5;

export type BarAction =
  | { kind: 'fix-input' }
  | { kind: 'fix-suggestion'; index: number }
  | { kind: 'next' }
  | { kind: 'previous' }
  | { kind: 'close' };

export interface KeyLike {
  key: string;
  code?: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function barAction(e: KeyLike): BarAction | null {
  const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
  if (e.key === 'Enter' && plain) return { kind: 'fix-input' };
  if (e.key === 'Escape') return { kind: 'close' };
  if (e.key === 'ArrowDown' && !e.altKey) return { kind: 'next' };
  if (e.key === 'ArrowUp' && !e.altKey) return { kind: 'previous' };
  if (e.altKey && !e.ctrlKey && !e.metaKey) {
    const digit = /^Digit([1-5])$/.exec(e.code ?? '')?.[1] ?? (/^[1-5]$/.test(e.key) ? e.key : null);
    if (digit) return { kind: 'fix-suggestion', index: Number(digit) - 1 };
  }
  return null;
}

// The current misspelling: the one at the index modulo the count.
export function currentOf(list: readonly Misspelling[], index: number): Misspelling | null {
  if (list.length === 0) return null;
  return list[((index % list.length) + list.length) % list.length];
}

export function occurrences(list: readonly Misspelling[], word: string): number {
  return list.filter((m) => m.word === word).length;
}

export class SpellBarState {
  readonly open = ref(false);
  readonly index = ref(0);
  // Suggestions by word; undefined while asked for.
  readonly suggestions = ref(new Map<string, string[] | undefined>());
  private closeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly service: SpellingService = spelling) {}

  show(): void {
    this.suggestions.value = new Map();
    this.index.value = 0;
    this.open.value = true;
  }

  close(): void {
    this.cancelClosing();
    this.open.value = false;
  }

  step(by: number, count: number): void {
    if (count > 0) this.index.value = (((this.index.value + by) % count) + count) % count;
  }

  // Suggestions of a word, asked for once per opening; a failure gives none.
  suggestionsFor(word: string): string[] | undefined {
    const cache = this.suggestions.value;
    if (cache.has(word)) return cache.get(word);
    cache.set(word, undefined);
    this.service
      .suggest(word)
      .catch((): string[] => [])
      .then((list) => {
        if (this.suggestions.value !== cache) return;
        const next = new Map(cache);
        next.set(word, list);
        this.suggestions.value = next;
      });
    return undefined;
  }

  // Called with the count whenever the misspellings change while the bar is open.
  counted(count: number): void {
    if (count > 0) {
      this.cancelClosing();
    } else if (this.open.value && this.closeTimer === null) {
      this.closeTimer = setTimeout(() => {
        this.closeTimer = null;
        this.open.value = false;
      }, kCloseWhenDoneMs);
    }
  }

  private cancelClosing(): void {
    if (this.closeTimer !== null) clearTimeout(this.closeTimer);
    this.closeTimer = null;
  }
}
