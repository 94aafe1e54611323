// Typed triggers in the rich editor, and the queries typed after them.
//
// A trigger is looked for when text is typed: the text of the current text block before the cursor (an atom counts
// as one space) and the typed text must end with it, with the boundary and place its row asks for. The typed text
// stays in the document and the trigger's action runs with the range from the trigger's start to the cursor. Code
// blocks are edited by their own editor, which hands its changes over as transactions: a single insertion right
// before the cursor in a code block counts as typed there.
//
// A picker that keeps a query (tag, status, insert menu) follows the text after its trigger with `trackQuery`: every
// change reports the query, and it ends once the cursor moves before the query's start or out of the block, the
// trigger no longer stands before the query, or the query holds a character it does not accept.
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { ReplaceStep } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';
import { findTrigger, type TriggerAction, type TriggerPlace } from '../../../../chips/triggers';
import { anchorAt, runAction, type ActionContext } from '../bridge';

/** The action each trigger runs; ":?" opens the insert menu. */
export const TRIGGER_ACTION_IDS: Record<TriggerAction, string> = {
  tagPicker: 'tag',
  entryForm: 'ref-entry',
  refPicker: 'ref-chip',
  notePicker: 'rel-chip',
  secretForm: 'secret',
  deadlineForm: 'deadline',
  whenForm: 'when',
  now: 'now',
  statusPicker: 'status',
  num: 'num',
  sum: 'sum',
  tnum: 'tnum',
  tsum: 'tsum',
  planForm: 'plan',
  snippet: 'snippet',
  help: 'help',
  insertMenu: 'insert-menu',
};

/** Where a position stands for the trigger rules, `to` being the end of the typed range. */
export function triggerPlace(state: EditorState, from: number, to = from): TriggerPlace {
  const $from = state.doc.resolve(from);
  const parent = $from.parent;
  let inListItem = false;
  for (let d = $from.depth; d > 0; d--) if ($from.node(d).type.name === 'list_item') inListItem = true;
  const codeMark = [...(state.storedMarks ?? []), ...$from.marks()].some((m) => m.type.spec.code === true);
  return {
    inCode: parent.type.spec.code === true || codeMark,
    inListItem,
    topLevelParagraph: $from.depth === 1 && parent.type.name === 'paragraph',
    atBlockEnd: state.doc.resolve(to).parentOffset === parent.content.size,
  };
}

/** Whether the cursor of a state is inside a list item. */
export function cursorInList(state: EditorState): boolean {
  return triggerPlace(state, state.selection.head).inListItem;
}

function textBefore(state: EditorState, pos: number): string {
  const $pos = state.doc.resolve(pos);
  return $pos.parent.textBetween(0, $pos.parentOffset, undefined, ' ');
}

/**
 * Runs the trigger that `typed`, now standing right before `end`, completes; `place` is where it was typed. True when
 * a trigger was recognised.
 */
function runTypedTrigger(view: EditorView, end: number, typed: string, place: TriggerPlace): boolean {
  const state = view.state;
  const start = end - typed.length;
  const hit = findTrigger(textBefore(state, start), typed, place);
  if (!hit) return false;
  const from = state.doc.resolve(start).start() + hit.start;
  const context: ActionContext = {
    view,
    from,
    to: end,
    trigger: hit.trigger.text,
    anchor: anchorAt(view, end),
    inList: place.inListItem,
  };
  runAction(TRIGGER_ACTION_IDS[hit.trigger.action], context);
  return true;
}

// A plain-text insertion that ends at the new cursor inside a code block: what its own editor hands over as typing.
function typedInCode(tr: Transaction): { end: number; typed: string } | null {
  if (!tr.docChanged || tr.steps.length !== 1 || !tr.selection.empty) return null;
  const step = tr.steps[0];
  if (!(step instanceof ReplaceStep) || step.from !== step.to) return null;
  const typed = step.slice.content.textBetween(0, step.slice.content.size);
  const end = step.from + step.slice.size;
  if (typed === '' || typed.length !== step.slice.size || tr.selection.head !== end) return null;
  return tr.doc.resolve(end).parent.type.spec.code === true ? { end, typed } : null;
}

// ---- queries after a trigger ------------------------------------------------------------------------------------

export interface QueryListener {
  /** The text between the trigger and the cursor, after every change while the query lasts. */
  query(text: string): void;
  /** The query has ended (the text stays as typed); not called after `stop`. */
  end(): void;
}

interface Tracked {
  trigger: string;
  start: number;
  queryFrom: number;
  accepts: (ch: string) => boolean;
  listener: QueryListener;
}

interface Holder {
  tracked: Tracked | null;
}

const key = new PluginKey('kvl-insert-triggers');
const holders = new WeakMap<Plugin, Holder>();

/**
 * Follows the query typed after the trigger of `context` (`accepts` says which characters extend it). The returned
 * function stops following; an action stops it when its picker confirms or cancels.
 */
export function trackQuery(context: ActionContext, accepts: (ch: string) => boolean, listener: QueryListener): () => void {
  const plugin = key.get(context.view.state);
  const holder = plugin ? holders.get(plugin) : undefined;
  if (!holder || context.trigger === null) return () => {};
  const tracked: Tracked = { trigger: context.trigger, start: context.from, queryFrom: context.from + context.trigger.length, accepts, listener };
  holder.tracked = tracked;
  return () => {
    if (holder.tracked === tracked) holder.tracked = null;
  };
}

function currentQuery(state: EditorState, t: Tracked): string | null {
  const head = state.selection.head;
  if (head < t.queryFrom || t.queryFrom > state.doc.content.size) return null;
  const $start = state.doc.resolve(t.queryFrom);
  if (!$start.parent.isTextblock || head > $start.end()) return null;
  if (!textBefore(state, t.queryFrom).endsWith(t.trigger)) return null;
  const text = state.doc.textBetween(t.queryFrom, head, '\n', ' ');
  return [...text].every(t.accepts) ? text : null;
}

function follow(holder: Holder, view: EditorView): void {
  const t = holder.tracked;
  if (!t) return;
  const text = currentQuery(view.state, t);
  if (text === null) {
    holder.tracked = null;
    t.listener.end();
  } else {
    t.listener.query(text);
  }
}

export function makeTriggerPlugin(): Plugin {
  const holder: Holder = { tracked: null };
  let codeTyping: { end: number; typed: string; place: TriggerPlace } | null = null;
  const plugin: Plugin = new Plugin({
    key,
    state: {
      init: () => null,
      apply(tr, _value, oldState) {
        const t = holder.tracked;
        if (t && tr.docChanged) {
          t.start = tr.mapping.map(t.start, 1);
          t.queryFrom = tr.mapping.map(t.queryFrom, -1);
        }
        const code = typedInCode(tr);
        codeTyping = code && !tr.getMeta('uiEvent') ? { ...code, place: triggerPlace(oldState, code.end - code.typed.length) } : null;
        return null;
      },
    },
    view: () => ({
      update(view) {
        const code = codeTyping;
        codeTyping = null;
        if (code) runTypedTrigger(view, code.end, code.typed, code.place);
        follow(holder, view);
      },
    }),
    props: {
      handleTextInput(view, from, to, text) {
        const $from = view.state.doc.resolve(from);
        if (!$from.parent.isTextblock || $from.parent.type.spec.code === true) return false;
        const place = triggerPlace(view.state, from, to);
        if (!findTrigger(textBefore(view.state, from), text, place)) return false;
        view.dispatch(view.state.tr.insertText(text, from, to));
        return runTypedTrigger(view, view.state.selection.head, text, place);
      },
    },
  });
  holders.set(plugin, holder);
  return plugin;
}
