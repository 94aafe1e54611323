// Spell checking for the rich editor (a ProseMirror plugin, mounted through Milkdown).
//
// Mounting: put `richSpellingPlugin(options)` among the editor's ProseMirror plugins (what goes into
// `prosePluginsCtx`), or `editor.use(richSpelling(options))` on the Milkdown editor (the same as a `$prose` plugin);
// reach its controller (misspellings, the one under a point, replace, current highlight, context) with
// `richSpellingController(view)` on the ProseMirror view (`ctx.get(editorViewCtx)`). Options default to the shared
// spelling service and the `spellcheckEnabled` setting. The plugin also switches the web view's own spell checker off.
//
// The texts are the document's plain runs: inside each text block, consecutive text pieces without an inline-code or
// link mark are joined into one run; chips and any other inline node end a run; code blocks are skipped; runs of white space
// only are dropped. They go to the service with markdown:false (identical runs cost one text in the call), 300 ms
// after the editor opens, after every change, and when the service's generation or the switch changes. Each range
// becomes an underline at the run's start plus the range; the one touching the cursor after typing stays hidden
// until the cursor moves without typing.
import type { Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { scanChips } from '../chips/grammar';
import {
  CheckScheduler,
  lineContext,
  misspellingAt,
  resolveOptions,
  touches,
  watchSpelling,
  type Misspelling,
  type MisspellingContext,
  type SpellOptions,
  type SpellingController,
} from './editing';

// One run of plain text: its text and the document position of its first character.
export interface TextRun {
  text: string;
  start: number;
}

const kSkippedMarks = new Set(['inlineCode', 'code', 'link']);

export function plainRuns(doc: Node): TextRun[] {
  const runs: TextRun[] = [];
  doc.descendants((node, pos) => {
    if (node.type.spec.code) return false;
    if (!node.isTextblock) return true;
    let run: TextRun | null = null;
    const close = () => {
      if (run) runs.push(...splitAtChips(run));
      run = null;
    };
    node.forEach((child, offset) => {
      const plain = child.isText && !child.marks.some((m) => kSkippedMarks.has(m.type.name));
      if (!plain) {
        close();
        return;
      }
      if (run) run.text += child.text!;
      else run = { text: child.text!, start: pos + 1 + offset };
    });
    close();
    return false;
  });
  return runs;
}

// Chips stand in the rich editor's text as written; like other inline objects they end a run.
function splitAtChips(run: TextRun): TextRun[] {
  const pieces: TextRun[] = [];
  let at = 0;
  const piece = (end: number) => {
    const text = run.text.slice(at, end);
    if (/\S/.test(text)) pieces.push({ text, start: run.start + at });
  };
  for (const chip of scanChips(run.text, { escaped: true })) {
    piece(chip.start);
    at = chip.end;
  }
  piece(run.text.length);
  return pieces;
}

interface Underlines {
  ranges: DecorationSet;
  typingAt: number | null;
  current: { from: number; to: number } | null;
}

type Meta = { ranges: Array<[number, number]> } | { current: { from: number; to: number } | null };

const key = new PluginKey<Underlines>('kvl-spelling');

function nextState(value: Underlines, tr: Transaction, state: EditorState): Underlines {
  let { ranges, typingAt, current } = value;
  if (tr.docChanged) {
    ranges = ranges.map(tr.mapping, tr.doc);
    if (current) current = { from: tr.mapping.map(current.from, 1), to: tr.mapping.map(current.to, -1) };
    typingAt = state.selection.empty ? state.selection.head : null;
  } else if (tr.selectionSet) {
    typingAt = null;
  }
  const meta = tr.getMeta(key) as Meta | undefined;
  if (meta && 'ranges' in meta) {
    const size = tr.doc.content.size;
    const marks = meta.ranges
      .filter(([a, b]) => a < b && b <= size)
      .map(([a, b]) => Decoration.inline(a, b, { class: 'kvl-misspelled' }, { inclusiveEnd: true }));
    ranges = DecorationSet.create(tr.doc, marks);
  } else if (meta) {
    current = meta.current;
  }
  return { ranges, typingAt, current };
}

function misspellingsOf(state: EditorState): Misspelling[] {
  const u = key.getState(state);
  if (!u) return [];
  return u.ranges
    .find()
    .filter((d) => !touches(d, u.typingAt))
    .sort((a, b) => a.from - b.from)
    .map((d) => ({ from: d.from, to: d.to, word: state.doc.textBetween(d.from, d.to) }));
}

class RichSpelling implements SpellingController {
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

  update(view: EditorView, prev: EditorState): void {
    if (view.state.doc !== prev.doc) this.scheduler.schedule();
    const list = misspellingsOf(view.state);
    const text = JSON.stringify(list);
    if (text !== this.reported) {
      this.reported = text;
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
    const runs = plainRuns(doc);
    let answer;
    // Only the latest check may show its answer; an older one may answer last after a dictionary change.
    const run = ++this.runs;
    try {
      answer = await service.check(
        runs.map((r) => r.text),
        false,
      );
    } catch {
      return;
    }
    if (!this.alive || run !== this.runs) return;
    if (this.view.state.doc !== doc) {
      this.scheduler.schedule();
      return;
    }
    this.show(runs.flatMap((run, i) => (answer[i] ?? []).map(([a, b]): [number, number] => [run.start + a, run.start + b])));
  }

  private show(ranges: Array<[number, number]>): void {
    this.view.dispatch(this.view.state.tr.setMeta(key, { ranges }).setMeta('addToHistory', false));
  }

  misspellings(): Misspelling[] {
    return misspellingsOf(this.view.state);
  }

  atPoint(x: number, y: number): Misspelling | null {
    const at = this.view.posAtCoords({ left: x, top: y });
    return at ? misspellingAt(this.misspellings(), at.pos) : null;
  }

  replace(from: number, to: number, expected: string, replacement: string): boolean {
    const doc = this.view.state.doc;
    if (to > doc.content.size || doc.textBetween(from, to) !== expected) return false;
    const tr = this.view.state.tr.insertText(replacement, from, to);
    this.view.dispatch(tr);
    return true;
  }

  setCurrent(m: Misspelling | null): void {
    const tr = this.view.state.tr.setMeta(key, { current: m ? { from: m.from, to: m.to } : null });
    this.view.dispatch(tr);
    if (m) {
      const dom = this.view.domAtPos(m.from).node;
      const el = dom instanceof Element ? dom : dom.parentElement;
      el?.scrollIntoView({ block: 'center' });
    }
  }

  context(m: Misspelling): MisspellingContext {
    const $from = this.view.state.doc.resolve(m.from);
    const block = $from.parent;
    const start = $from.start();
    const text = block.textBetween(0, block.content.size, undefined, '\ufffc');
    return lineContext(text, m.from - start, Math.min(m.to, $from.end()) - start);
  }
}

const controllers = new WeakMap<EditorView, RichSpelling>();

export function richSpellingPlugin(options: SpellOptions = {}): Plugin<Underlines> {
  return new Plugin<Underlines>({
    key,
    state: {
      init: () => ({ ranges: DecorationSet.empty, typingAt: null, current: null }),
      apply: (tr, value, _old, state) => nextState(value, tr, state),
    },
    props: {
      attributes: { spellcheck: 'false' },
      decorations(state) {
        const u = key.getState(state);
        if (!u) return null;
        const hidden = u.ranges.find().filter((d) => touches(d, u.typingAt));
        let shown = hidden.length ? u.ranges.remove(hidden) : u.ranges;
        if (u.current && u.current.from < u.current.to) {
          shown = shown.add(state.doc, [Decoration.inline(u.current.from, u.current.to, { class: 'kvl-misspelled-current' })]);
        }
        return shown;
      },
    },
    view(view) {
      const c = new RichSpelling(view, options);
      controllers.set(view, c);
      return {
        update: (v, prev) => c.update(v, prev),
        destroy: () => {
          c.destroy();
          controllers.delete(view);
        },
      };
    },
  });
}

export function richSpelling(options: SpellOptions = {}) {
  return $prose(() => richSpellingPlugin(options));
}

export function richSpellingController(view: EditorView): SpellingController | null {
  return controllers.get(view) ?? null;
}
