// How the counting, totalling and dating chips are drawn: editable number and duration inputs, read-only totals (with
// the visible total in front while a branch filter hides values below), plan verdicts, deadlines, when values in
// local form (running windows refreshed every minute) and status glyphs. Drawings that depend on their line (plans,
// when values next to "+tnum", totals under a filter) are refreshed after every update of the editor.
import { Plugin, PluginKey, TextSelection, type EditorState } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView } from '@milkdown/kit/prose/view';
import type { ChipKind } from '../../../chips/grammar';
import { formatNumber, parseNumber } from '../../../values/numbers';
import { formatDuration, parseDuration } from '../../../values/durations';
import { formatWhenLocal, parseWhen } from '../../../values/when';
import { statusStyle } from '../../../values/statuses';
import { settings } from '../../../frame/settings';
import { t } from '../../../frame/i18n';
import { chipKindOf, registerChipView, registerProsePlugin, type ChipViewContext } from '../chips/bridge';
import { chipElement } from '../chips/draw';
import { lineAround, lineOf as lineOfBlock, type DocLine } from './lines';
import { planLook } from './planLook';
import { filterTotalPrefix, hiddenRanges } from './filterTotals';
import { filteringKey } from '../filtering';

/** What a drawing may need of its surroundings, given on every refresh. */
export interface ChipSurroundings {
  state: EditorState;
  line: DocLine;
  hidden: ReadonlyArray<[number, number]>;
}

interface LiveChip {
  getPos: () => number | undefined;
  refresh: (around: ChipSurroundings) => void;
}

const liveChips = new WeakMap<EditorView, Set<LiveChip>>();

function live(view: EditorView): Set<LiveChip> {
  let set = liveChips.get(view);
  if (!set) liveChips.set(view, (set = new Set()));
  return set;
}

function refreshAll(view: EditorView): void {
  const chips = liveChips.get(view);
  if (!chips || chips.size === 0) return;
  const hidden = hiddenRanges(view.state);
  const lines = new Map<number, DocLine>();
  for (const chip of chips) {
    const pos = chip.getPos();
    if (pos === undefined || pos >= view.state.doc.content.size) continue;
    const around = lineAround(view.state.doc, pos + 1);
    if (!around) continue;
    let line = lines.get(around.start);
    if (!line) {
      line = lineOfBlock(around.block, around.start);
      lines.set(around.start, line);
    }
    chip.refresh({ state: view.state, line, hidden });
  }
}

registerProsePlugin(
  () =>
    new Plugin({
      key: new PluginKey('kvl-values-refresh'),
      view: (view) => {
        queueMicrotask(() => refreshAll(view));
        return {
          update: (v, prev) => {
            if (v.state.doc !== prev.doc || filteringKey.getState(v.state) !== filteringKey.getState(prev)) refreshAll(v);
          },
        };
      },
    }),
);

interface DrawnChip {
  kind: ChipKind;
  draw: (dom: HTMLSpanElement, content: string, around: ChipSurroundings | null) => void;
  /** Redraw every minute while shown (running windows). */
  ticking?: (content: string) => boolean;
}

/** A read-only chip drawn from its content and surroundings. */
function drawnView(drawing: DrawnChip) {
  return (context: ChipViewContext): NodeView => {
    let node = context.node;
    let around: ChipSurroundings | null = null;
    let timer: ReturnType<typeof setInterval> | null = null;
    const dom = chipElement(drawing.kind, String(node.attrs.content ?? '')) as HTMLSpanElement;
    const draw = () => {
      dom.dataset.chipContent = String(node.attrs.content ?? '');
      drawing.draw(dom, String(node.attrs.content ?? ''), around);
    };
    const tick = () => {
      const wanted = drawing.ticking?.(String(node.attrs.content ?? '')) ?? false;
      if (wanted && timer === null) timer = setInterval(draw, 60_000);
      else if (!wanted && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
    const me: LiveChip = { getPos: context.getPos, refresh: (next) => ((around = next), draw()) };
    live(context.view).add(me);
    draw();
    tick();
    return {
      dom,
      update(next) {
        if (next.type !== node.type) return false;
        node = next;
        draw();
        tick();
        return true;
      },
      ignoreMutation: () => true,
      destroy() {
        live(context.view).delete(me);
        if (timer !== null) clearInterval(timer);
      },
    };
  };
}

const lineHas = (line: DocLine | undefined, kind: ChipKind) => line?.chips.some((c) => c.kind === kind) ?? false;

registerChipView(
  'sum',
  drawnView({
    kind: 'sum',
    draw(dom, content, around) {
      dom.replaceChildren(...filterTotalPrefix(around, 'num'), formatNumber(parseNumber(content) ?? 0));
    },
  }),
);
registerChipView(
  'tsum',
  drawnView({
    kind: 'tsum',
    draw(dom, content, around) {
      dom.replaceChildren(...filterTotalPrefix(around, 'dur'), formatDuration(parseDuration(content) ?? 0));
    },
  }),
);
registerChipView(
  'plan',
  drawnView({
    kind: 'plan',
    draw(dom, content, around) {
      const look = planLook(content, around?.line.chips ?? []);
      dom.dataset.state = look.state;
      dom.textContent = `◎ ${look.label}`;
      dom.title = look.tooltip;
    },
  }),
);
registerChipView(
  'deadline',
  drawnView({
    kind: 'deadline',
    draw(dom, content) {
      dom.textContent = `📅 ${content}`;
    },
  }),
);
registerChipView(
  'when',
  drawnView({
    kind: 'when',
    ticking: (content) => parseWhen(content)?.kind === 'open',
    draw(dom, content, around) {
      const value = parseWhen(content);
      if (!value) {
        dom.textContent = content;
        return;
      }
      const line = around?.line;
      const lineTnumTotal = lineHas(line, 'tnum')
        ? line!.chips.filter((c) => c.kind === 'tnum').reduce((a, c) => a + (parseDuration(c.content) ?? 0), 0)
        : undefined;
      dom.textContent = formatWhenLocal(value, { now: new Date(), lineTnumTotal });
      dom.dataset.running = value.kind === 'open' ? 'true' : undefined;
    },
  }),
);
registerChipView(
  'status',
  drawnView({
    kind: 'status',
    draw(dom, content) {
      const style = statusStyle(content, settings.checklistStatusStyles);
      dom.dataset.status = content;
      if (style) {
        dom.textContent = style.glyph;
        dom.style.color = style.color;
        dom.style.borderColor = style.color;
        dom.title = t(`statuses.${content}`);
      } else {
        dom.textContent = content;
        dom.style.color = 'var(--color-text-disabled)';
        dom.title = content;
      }
    },
  }),
);

// ---- editable numbers and durations -----------------------------------------------------------------------------

const inputs = new WeakMap<HTMLElement, HTMLInputElement>();

/** The input of the number or duration chip drawn at `pos`, if there is one. */
export function chipInputAt(view: EditorView, pos: number): HTMLInputElement | null {
  const dom = view.nodeDOM(pos);
  return dom instanceof HTMLElement ? (inputs.get(dom) ?? null) : null;
}

function placeCursor(view: EditorView, pos: number): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
  view.focus();
}

function valueView(kind: 'num' | 'tnum') {
  const allowed = kind === 'num' ? /^[-\d.]*$/ : /^[\d:]*$/;
  const shown = (content: string) => (kind === 'num' ? formatNumber(parseNumber(content) ?? 0) : formatDuration(parseDuration(content) ?? 0));
  const read = (text: string): string | null => {
    if (kind === 'num') {
      if (text === '' || text === '-') return '0';
      const value = parseNumber(text);
      return value === null ? null : formatNumber(value);
    }
    const minutes = parseDuration(text, 'form');
    return minutes === null ? null : formatDuration(minutes);
  };
  return (context: ChipViewContext): NodeView => {
    let node = context.node;
    const { view } = context;
    const dom = chipElement(kind, String(node.attrs.content ?? ''));
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'kvl-chip-input';
    input.dataset.test = `chip-input-${kind}`;
    input.inputMode = 'decimal';
    input.spellcheck = false;
    const fit = () => (input.size = Math.max(1, input.value.length));
    input.value = shown(String(node.attrs.content ?? ''));
    fit();
    dom.append(input);
    inputs.set(dom, input);
    const content = () => String(node.attrs.content ?? '');
    input.addEventListener('beforeinput', (event) => {
      if (!view.editable) event.preventDefault();
      else if (event.data && !allowed.test(event.data)) event.preventDefault();
    });
    input.addEventListener('input', () => {
      fit();
      const next = read(input.value);
      const pos = context.getPos();
      if (next === null || next === content() || pos === undefined) return;
      view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, content: next }));
    });
    input.addEventListener('blur', () => {
      input.value = shown(content());
      fit();
    });
    input.addEventListener('keydown', (event) => {
      const pos = context.getPos();
      if (pos === undefined) return;
      const atStart = input.selectionStart === 0 && input.selectionEnd === 0;
      const atEnd = input.selectionStart === input.value.length;
      if (event.key === 'Enter' || event.key === 'Escape' || (event.key === 'ArrowRight' && atEnd)) {
        event.preventDefault();
        placeCursor(view, pos + node.nodeSize);
      } else if (event.key === 'ArrowLeft' && atStart) {
        event.preventDefault();
        placeCursor(view, pos);
      }
    });
    return {
      dom,
      update(next) {
        if (next.type !== node.type) return false;
        node = next;
        dom.dataset.chipContent = content();
        if (document.activeElement !== input) {
          input.value = shown(content());
          fit();
        }
        return true;
      },
      stopEvent: (event) => event.target === input,
      ignoreMutation: () => true,
      selectNode() {
        input.focus();
      },
      destroy() {
        inputs.delete(dom);
      },
    };
  };
}

registerChipView('num', valueView('num'));
registerChipView('tnum', valueView('tnum'));

// An arrow key pressed next to a number or duration chip moves into its input.
registerProsePlugin(
  () =>
    new Plugin({
      key: new PluginKey('kvl-values-arrows'),
      props: {
        handleKeyDown(view, event) {
          if ((event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') || event.shiftKey || !view.state.selection.empty) return false;
          const { $head } = view.state.selection;
          const next = event.key === 'ArrowRight' ? $head.nodeAfter : $head.nodeBefore;
          const kind = next ? chipKindOf(next) : null;
          if (kind !== 'num' && kind !== 'tnum') return false;
          const input = chipInputAt(view, event.key === 'ArrowRight' ? $head.pos : $head.pos - 1);
          if (!input) return false;
          event.preventDefault();
          input.focus();
          const at = event.key === 'ArrowRight' ? 0 : input.value.length;
          input.setSelectionRange(at, at);
          return true;
        },
      },
    }),
);
