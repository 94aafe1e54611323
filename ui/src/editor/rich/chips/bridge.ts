// Where the rich editor's chip features meet. Each feature registers here what it adds (Milkdown plugins, ProseMirror
// plugins, chip drawings, actions), so that the editor set-up and the features never import each other:
//
// - Chip nodes: every chip kind is an inline atom node named by CHIP_NODE with one attribute, `content` (the text
//   between the brackets, as written). A chip's text is `writeChip(kind, content)`.
// - Chip drawings: `registerChipView(kind, factory)` gives a kind its node view; a kind without one is drawn as its
//   text.
// - Actions: insert-menu items, typed triggers, toolbar buttons and clicks on chips all run actions by id (the insert
//   menu's item ids: "tag", "ref-entry", "when", …; a click on a chip runs "edit:" + its kind). An action gets the range
//   to replace (the typed trigger and its query; empty when opened from a menu, the toolbar or a click) and an anchor.
//   `confirmAction` replaces that range with text (chip text in it becomes chip nodes); `cancelAction` removes a typed
//   trigger again, but only while the text before the remembered position still ends with it.
// - Popups: `showChipPopup(component, props)` shows a component in the editor's popup host until its close function
//   runs; the component gets `props` and an `onClose` callback.
import { markRaw, shallowReactive, type Component } from 'vue';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import type { Plugin } from '@milkdown/kit/prose/state';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorView, NodeView } from '@milkdown/kit/prose/view';
import type { ChipKind } from '../../../chips/grammar';

export const CHIP_NODE: Record<ChipKind, string> = {
  tag: 'tag_chip',
  ref: 'ref_chip',
  rel: 'rel_chip',
  secret: 'secret_chip',
  deadline: 'deadline_chip',
  when: 'when_chip',
  status: 'status_chip',
  num: 'num_chip',
  sum: 'sum_chip',
  tnum: 'tnum_chip',
  tsum: 'tsum_chip',
  plan: 'plan_chip',
};

const kindByNode = new Map<string, ChipKind>(Object.entries(CHIP_NODE).map(([kind, name]) => [name, kind as ChipKind]));

/** The chip kind of a node, or null for any other node. */
export function chipKindOf(node: ProseNode): ChipKind | null {
  return kindByNode.get(node.type.name) ?? null;
}

// ---- editor extensions ------------------------------------------------------------------------------------------

const milkdownPlugins: MilkdownPlugin[] = [];
const prosePlugins: Array<() => Plugin> = [];

/** Adds Milkdown plugins (nodes, remark plugins, views) to every rich editor made from now on. */
export function registerMilkdown(...plugins: MilkdownPlugin[]): void {
  milkdownPlugins.push(...plugins);
}
/** Adds a ProseMirror plugin, made anew for every rich editor. */
export function registerProsePlugin(make: () => Plugin): void {
  prosePlugins.push(make);
}
export function registeredMilkdown(): readonly MilkdownPlugin[] {
  return milkdownPlugins;
}
export function registeredProsePlugins(): Plugin[] {
  return prosePlugins.map((make) => make());
}

// ---- chip drawings ----------------------------------------------------------------------------------------------

export interface ChipViewContext {
  node: ProseNode;
  view: EditorView;
  getPos: () => number | undefined;
}
export type ChipViewFactory = (context: ChipViewContext) => NodeView;

const chipViews = new Map<ChipKind, ChipViewFactory>();
export function registerChipView(kind: ChipKind, factory: ChipViewFactory): void {
  chipViews.set(kind, factory);
}
export function chipViewFor(kind: ChipKind): ChipViewFactory | undefined {
  return chipViews.get(kind);
}

// ---- actions ----------------------------------------------------------------------------------------------------

export interface AnchorRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface ActionContext {
  view: EditorView;
  /** The range the result replaces: the typed trigger and query, or empty (from === to) at the cursor. */
  from: number;
  to: number;
  /** The trigger text when the action was opened by typing, else null. */
  trigger: string | null;
  anchor: AnchorRect;
  /** Whether the cursor is inside a list item. */
  inList: boolean;
  /** The clicked chip, for "edit:" actions. */
  chip?: { kind: ChipKind; content: string; pos: number };
}
export type ChipAction = (context: ActionContext) => void;

const actions = new Map<string, ChipAction>();
export function registerAction(id: string, action: ChipAction): void {
  actions.set(id, action);
}
export function hasAction(id: string): boolean {
  return actions.has(id);
}
/** Runs the action; false when no feature registered it. */
export function runAction(id: string, context: ActionContext): boolean {
  const action = actions.get(id);
  if (!action) return false;
  action(context);
  return true;
}

/** The on-screen rectangle of a document position, for anchoring a popup there. */
export function anchorAt(view: EditorView, pos: number): AnchorRect {
  const c = view.coordsAtPos(pos);
  return { left: c.left, top: c.top, width: 0, height: c.bottom - c.top };
}

export function actionAtCursor(view: EditorView, inList = false): ActionContext {
  const pos = view.state.selection.head;
  return { view, from: pos, to: pos, trigger: null, anchor: anchorAt(view, pos), inList };
}

function viewAlive(view: EditorView): boolean {
  return !(view as unknown as { isDestroyed?: boolean }).isDestroyed && view.dom.isConnected;
}

/**
 * The end of a typed trigger's query: the cursor while it stands after the trigger in the trigger's own block, else
 * the end of the trigger, so that nothing the query never held (other blocks) goes with it.
 */
export function typedEnd(context: ActionContext): number {
  const { doc, selection } = context.view.state;
  if (context.from > doc.content.size) return context.to;
  const head = selection.head;
  return head > context.to && head <= doc.resolve(context.from).end() ? head : context.to;
}

/**
 * Puts `text` in place of the action's range (for a typed trigger: the trigger and whatever was typed after it up
 * to the cursor). Chips in the text become chip nodes.
 */
export function confirmAction(context: ActionContext, text: string): void {
  const { view } = context;
  if (!viewAlive(view) || !view.editable) return;
  const to = context.trigger === null ? context.to : typedEnd(context);
  const tr = text === '' ? view.state.tr.delete(context.from, to) : view.state.tr.insertText(text, context.from, to);
  view.dispatch(tr.scrollIntoView());
  view.focus();
}

/** Removes a typed trigger (and its query) when the text just before its end still reads as the trigger. */
export function cancelAction(context: ActionContext): void {
  const { view, trigger } = context;
  if (trigger === null || !viewAlive(view) || !view.editable) return;
  const end = typedEnd(context);
  const before = view.state.doc.textBetween(context.from, Math.min(context.from + trigger.length, view.state.doc.content.size), '\n', ' ');
  if (before !== trigger) return;
  view.dispatch(view.state.tr.delete(context.from, end));
  view.focus();
}

// ---- popups -----------------------------------------------------------------------------------------------------

export interface ShownPopup {
  id: number;
  component: Component;
  props: Record<string, unknown>;
}
export const chipPopups = shallowReactive<ShownPopup[]>([]);
let nextPopup = 1;

/** Shows `component` in the editor's popup host with `props` and `onClose`; the returned function closes it. */
export function showChipPopup(component: Component, props: Record<string, unknown> = {}): () => void {
  const id = nextPopup++;
  const close = () => {
    const at = chipPopups.findIndex((p) => p.id === id);
    if (at >= 0) chipPopups.splice(at, 1);
  };
  chipPopups.push({ id, component: markRaw(component), props: { ...props, onClose: close } });
  return close;
}

// ---- the open rich editor ---------------------------------------------------------------------------------------

let activeView: EditorView | null = null;
/** The rich editor showing the open note, for menus outside the editor; null in the raw editor. */
export function activeRichView(): EditorView | null {
  return activeView && viewAlive(activeView) ? activeView : null;
}
/** Sets the open rich editor; when it goes away, the popups opened for it close with it. */
export function setActiveRichView(view: EditorView | null): void {
  activeView = view;
  if (view === null) chipPopups.splice(0);
}
