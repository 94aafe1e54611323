// What both editors' spelling extensions share: the misspelling record, the controller each offers the note editor,
// the 300 ms check scheduling, the typing rule and the line context the spelling bar shows.
import { watch } from 'vue';
import './spelling.css';
import { t } from '../frame/i18n';
import { reportError } from '../frame/report';
import { settings } from '../frame/settings';
import { spelling, type SpellingService } from './service';

// A range of the editor's document (UTF-16 code units; in the rich editor the positions of its text).
export interface Misspelling {
  from: number;
  to: number;
  word: string;
}

export interface MisspellingContext {
  before: string;
  word: string;
  after: string;
}

// What an editor offers the note editor for spelling.
export interface SpellingController {
  // The current misspellings in document order.
  misspellings(): Misspelling[];
  // The misspelling under a screen point (ends included), if any.
  atPoint(x: number, y: number): Misspelling | null;
  // Replaces [from, to) only while it still holds `expected`; says whether it did.
  replace(from: number, to: number, expected: string, replacement: string): boolean;
  // Highlights one misspelling as the current one and scrolls it to the middle; null clears the highlight.
  setCurrent(m: Misspelling | null): void;
  context(m: Misspelling): MisspellingContext;
}

export interface SpellOptions {
  service?: SpellingService;
  // The user's switch; the settings store's `spellcheckEnabled` unless given.
  enabled?: () => boolean;
  // Called with the misspellings, in document order, after each change of the underlines.
  onMisspellings?: (list: Misspelling[]) => void;
}

export const kCheckDelay = 300;
export const kContextChars = 30;

// A newer scheduling replaces a pending one.
export class CheckScheduler {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly run: () => void,
    private readonly delay = kCheckDelay,
  ) {}

  schedule(): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run();
    }, this.delay);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// Re-schedules a check whenever the generation or the switch changes; returns the stop function.
export function watchSpelling(service: SpellingService, enabled: () => boolean, schedule: () => void): () => void {
  return watch([() => service.generation.value, enabled], schedule);
}

export function resolveOptions(options: SpellOptions): Required<SpellOptions> {
  return {
    service: options.service ?? spelling,
    enabled: options.enabled ?? (() => settings.spellcheckEnabled),
    onMisspellings: options.onMisspellings ?? (() => {}),
  };
}

// The word being typed: an underline touching the typing position stays hidden.
export function touches(m: { from: number; to: number }, typingAt: number | null): boolean {
  return typingAt !== null && m.from <= typingAt && typingAt <= m.to;
}

// The misspelling whose range holds `pos`, ends included.
export function misspellingAt(list: readonly Misspelling[], pos: number): Misspelling | null {
  return list.find((m) => m.from <= pos && pos <= m.to) ?? null;
}

// Up to 30 characters of the line on each side of [start, end), cut back to whole words, "…" where cut.
export function lineContext(line: string, start: number, end: number): MisspellingContext {
  const from = Math.max(0, start - kContextChars);
  let before = line.slice(from, start);
  if (from > 0) {
    const cut = /\s/.test(line[from - 1]) ? 0 : before.search(/\s/);
    before = '…' + (cut < 0 ? '' : before.slice(cut).trimStart());
  }
  let after = line.slice(end, end + kContextChars);
  if (end + kContextChars < line.length) {
    const whole = /\s/.test(line[end + kContextChars]);
    const cut = whole ? after.length : after.search(/\s\S*$/);
    after = (cut < 0 ? '' : after.slice(0, cut).trimEnd()) + '…';
  }
  return { before, word: line.slice(start, end), after };
}

// Replaces every misspelling with the word text of `word`, from the last to the first so that earlier ranges stay
// valid; answers how many were replaced.
export function fixAll(controller: SpellingController, word: string, replacement: string): number {
  const same = controller.misspellings().filter((m) => m.word === word);
  let done = 0;
  for (const m of same.reverse()) if (controller.replace(m.from, m.to, m.word, replacement)) done += 1;
  return done;
}

// "Add to dictionary" from the menu or the bar. A failure is reported; the log gets the fixed context only, since the
// backend's refusal quotes the word.
export function addToDictionary(word: string, service: SpellingService = spelling): void {
  service.addWord(word).catch((e) => reportError(t('spelling.addToDictionary'), e, { logText: false }));
}
