// Spell checking for the raw Markdown editor (CodeMirror 6).
//
// Mounting: add `rawSpelling(options)` to the editor's extensions, e.g.
//   new EditorView({ extensions: [..., rawSpelling({ onMisspellings: (list) => pill.value = list })] })
// and reach its controller (misspellings, the one under a point, replace, current highlight, context) with
// `rawSpellingController(view)`. Options default to the shared spelling service and the `spellcheckEnabled` setting.
// The extension also switches the web view's own spell checker off for the editor.
//
// The whole document goes to the service as one text with markdown:true, 300 ms after the editor opens, after every
// change, and when the service's generation or the switch changes. Underlines move with edits between checks; the
// one touching the cursor after typing stays hidden until the cursor moves without typing.
import { Facet, StateEffect, StateField, type EditorState, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import {
  CheckScheduler,
  lineContext,
  misspellingAt,
  resolveOptions,
  touches,
  watchSpelling,
  type Misspelling,
  type SpellOptions,
  type SpellingController,
} from './editing';

interface Underlines {
  ranges: DecorationSet;
  typingAt: number | null;
  current: { from: number; to: number } | null;
}

const setRanges = StateEffect.define<Array<[number, number]>>();
const setCurrent = StateEffect.define<{ from: number; to: number } | null>();

// Inclusive at the end, so a flagged word that is typed on keeps touching the cursor and stays hidden.
const kMisspelled = Decoration.mark({ class: 'kvl-misspelled', inclusiveEnd: true });
const kCurrent = Decoration.mark({ class: 'kvl-misspelled-current' });

const underlines = StateField.define<Underlines>({
  create: () => ({ ranges: Decoration.none, typingAt: null, current: null }),
  update(value, tr) {
    let { ranges, typingAt, current } = value;
    if (tr.docChanged) {
      ranges = ranges.map(tr.changes);
      if (current) current = { from: tr.changes.mapPos(current.from, 1), to: tr.changes.mapPos(current.to, -1) };
      const sel = tr.state.selection.main;
      typingAt = sel.empty ? sel.head : null;
    } else if (tr.selection) {
      typingAt = null;
    }
    for (const e of tr.effects) {
      if (e.is(setRanges)) {
        const len = tr.state.doc.length;
        const marks = e.value.filter(([a, b]) => a < b && b <= len).map(([a, b]) => kMisspelled.range(a, b));
        ranges = Decoration.set(marks, true);
      } else if (e.is(setCurrent)) {
        current = e.value;
      }
    }
    return { ranges, typingAt, current };
  },
  provide: (field) =>
    EditorView.decorations.from(field, (u) => {
      let shown = u.ranges.update({ filter: (from, to) => !touches({ from, to }, u.typingAt) });
      if (u.current && u.current.from < u.current.to) shown = shown.update({ add: [kCurrent.range(u.current.from, u.current.to)] });
      return shown;
    }),
});

function misspellingsOf(state: EditorState): Misspelling[] {
  const u = state.field(underlines);
  const list: Misspelling[] = [];
  u.ranges.between(0, state.doc.length, (from, to) => {
    if (!touches({ from, to }, u.typingAt)) list.push({ from, to, word: state.doc.sliceString(from, to) });
  });
  return list;
}

class RawSpelling implements SpellingController {
  private readonly opts;
  private readonly scheduler: CheckScheduler;
  private readonly stopWatching: () => void;
  private alive = true;
  private reported = '';

  constructor(
    private readonly view: EditorView,
    options: SpellOptions,
  ) {
    this.opts = resolveOptions(options);
    this.scheduler = new CheckScheduler(() => void this.run());
    this.stopWatching = watchSpelling(this.opts.service, this.opts.enabled, () => this.scheduler.schedule());
    this.scheduler.schedule();
  }

  update(update: ViewUpdate): void {
    if (update.docChanged) this.scheduler.schedule();
    const list = misspellingsOf(update.state);
    const key = JSON.stringify(list);
    if (key !== this.reported) {
      this.reported = key;
      this.opts.onMisspellings(list);
    }
  }

  destroy(): void {
    this.alive = false;
    this.scheduler.cancel();
    this.stopWatching();
  }

  private runs = 0;

  private async run(): Promise<void> {
    const { service, enabled } = this.opts;
    if (!enabled() || !service.supported) {
      this.show([]);
      return;
    }
    const doc = this.view.state.doc;
    let answer;
    // Only the latest check may show its answer; an older one may answer last after a dictionary change.
    const run = ++this.runs;
    try {
      answer = await service.check([doc.toString()], true);
    } catch {
      return;
    }
    if (!this.alive || run !== this.runs) return;
    if (this.view.state.doc !== doc) {
      this.scheduler.schedule();
      return;
    }
    this.show(answer[0] ?? []);
  }

  private show(ranges: Array<[number, number]>): void {
    this.view.dispatch({ effects: setRanges.of(ranges) });
  }

  misspellings(): Misspelling[] {
    return misspellingsOf(this.view.state);
  }

  atPoint(x: number, y: number): Misspelling | null {
    const pos = this.view.posAtCoords({ x, y });
    return pos === null ? null : misspellingAt(this.misspellings(), pos);
  }

  replace(from: number, to: number, expected: string, replacement: string): boolean {
    if (to > this.view.state.doc.length || this.view.state.doc.sliceString(from, to) !== expected) return false;
    this.view.dispatch({ changes: { from, to, insert: replacement }, userEvent: 'input.spelling' });
    return true;
  }

  setCurrent(m: Misspelling | null): void {
    const effects: StateEffect<unknown>[] = [setCurrent.of(m ? { from: m.from, to: m.to } : null)];
    if (m) effects.push(EditorView.scrollIntoView(m.from, { y: 'center' }));
    this.view.dispatch({ effects });
  }

  context(m: Misspelling): ReturnType<SpellingController['context']> {
    const line = this.view.state.doc.lineAt(m.from);
    return lineContext(line.text, m.from - line.from, Math.min(m.to, line.to) - line.from);
  }
}

const optionsFacet = Facet.define<SpellOptions, SpellOptions>({ combine: (values) => values[0] ?? {} });
const spellingPlugin = ViewPlugin.define((view) => new RawSpelling(view, view.state.facet(optionsFacet)));

export function rawSpelling(options: SpellOptions = {}): Extension {
  return [optionsFacet.of(options), underlines, spellingPlugin, EditorView.contentAttributes.of({ spellcheck: 'false' })];
}

export function rawSpellingController(view: EditorView): SpellingController | null {
  return view.plugin(spellingPlugin);
}
