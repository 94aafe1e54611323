// How a chip is drawn when its kind has no drawing of its own: a span with the chip's classes and its shown text
// (value chips in their display form, a mention as its title). Clicks on the drawn value and secret chips run the
// kind's edit action.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView } from '@milkdown/kit/prose/view';
import { contentFits, normalContent, writeChip, type ChipKind } from '../../../chips/grammar';
import { readMention } from '../../../chips/pairs';
import { statusStyle } from '../../../values/statuses';
import { formatWhenLocal, parseWhen } from '../../../values/when';
import { settings } from '../../../frame/settings';
import { anchorAt, chipKindOf, chipViewFor, runAction, CHIP_NODE, type AnchorRect, type ChipViewContext } from './bridge';
import { CHIP_KINDS } from './nodes';

/** The text a chip shows in the rich editor when nothing else draws it. */
export function chipLabel(kind: ChipKind, content: string): string {
  if (!contentFits(kind, content)) return writeChip(kind, content);
  switch (kind) {
    case 'rel':
      return `📄 ${readMention(content).title || '(untitled)'}`;
    case 'deadline':
      return `📅 ${content}`;
    case 'when':
      return formatWhenLocal(parseWhen(content)!);
    case 'status':
      return statusStyle(content, settings.checklistStatusStyles)?.glyph ?? content;
    case 'num':
    case 'sum':
    case 'tnum':
    case 'tsum':
      return normalContent(kind, content);
    case 'plan':
      return `◎ ${content}`;
    case 'secret':
      return writeChip(kind, content);
    default:
      return content;
  }
}

/** The chip element every drawing starts from: classes, kind and content on it. */
export function chipElement(kind: ChipKind, content: string): HTMLElement {
  const dom = document.createElement('span');
  dom.className = `kvl-chip kvl-chip-${kind}`;
  dom.dataset.chipKind = kind;
  dom.dataset.chipContent = content;
  dom.contentEditable = 'false';
  return dom;
}

/** A chip element with a mark in front (hidden from screen readers) and a name part; both returned. */
export function markedChip(kind: ChipKind, content: string, mark: string): { dom: HTMLElement; label: HTMLElement } {
  const dom = chipElement(kind, content);
  const badge = document.createElement('span');
  badge.className = 'kvl-chip-badge';
  badge.textContent = mark;
  badge.setAttribute('aria-hidden', 'true');
  const label = document.createElement('span');
  label.className = 'kvl-chip-name';
  dom.append(badge, label);
  return { dom, label };
}

/**
 * A chip's node view around its element: `draw` runs for the first node and for every node of the same type that
 * replaces it; the view takes no part in editing.
 */
export function redrawnView(
  first: ProseNode,
  dom: HTMLElement,
  draw: (node: ProseNode) => void,
  extra: Pick<NodeView, 'stopEvent' | 'destroy'> = {},
): NodeView {
  draw(first);
  return {
    dom,
    update(next) {
      if (next.type !== first.type) return false;
      draw(next);
      return true;
    },
    ignoreMutation: () => true,
    ...extra,
  };
}

function defaultView(kind: ChipKind, context: ChipViewContext): NodeView {
  const dom = chipElement(kind, context.node.attrs.content as string);
  return redrawnView(context.node, dom, (node) => {
    const content = node.attrs.content as string;
    dom.dataset.chipContent = content;
    dom.textContent = chipLabel(kind, content);
    dom.title = writeChip(kind, content);
  });
}

/** The node view of a chip: the kind's registered drawing, else the default one. */
export function chipView(kind: ChipKind, context: ChipViewContext): NodeView {
  return (chipViewFor(kind) ?? ((c: ChipViewContext) => defaultView(kind, c)))(context);
}

const kEditedByClick: ReadonlySet<ChipKind> = new Set(['deadline', 'when', 'plan', 'status', 'secret']);

function inListItem(view: EditorView, pos: number): boolean {
  const $pos = view.state.doc.resolve(pos);
  for (let d = $pos.depth; d > 0; d--) if ($pos.node(d).type.name === 'list_item') return true;
  return false;
}

// The drawn chip's rectangle, or the position's when it is not drawn.
function chipAnchor(view: EditorView, pos: number): AnchorRect {
  const dom = view.nodeDOM(pos);
  if (!(dom instanceof HTMLElement)) return anchorAt(view, pos);
  const r = dom.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** Runs "edit:" + kind for a click on a chip of a kind that is edited in a form. */
export function editChipAt(view: EditorView, node: ProseNode, pos: number): boolean {
  const kind = chipKindOf(node);
  if (!kind || !kEditedByClick.has(kind) || !view.editable) return false;
  return runAction(`edit:${kind}`, {
    view,
    from: pos,
    to: pos + node.nodeSize,
    trigger: null,
    anchor: chipAnchor(view, pos),
    inList: inListItem(view, pos),
    chip: { kind, content: node.attrs.content as string, pos },
  });
}

export function chipViewsPlugin(): Plugin {
  const nodeViews = Object.fromEntries(
    CHIP_KINDS.map((kind) => [
      CHIP_NODE[kind],
      (node: ProseNode, view: EditorView, getPos: () => number | undefined) => chipView(kind, { node, view, getPos }),
    ]),
  );
  return new Plugin({
    key: new PluginKey('kvl-chip-views'),
    props: {
      nodeViews,
      handleClickOn: (view, _pos, node, nodePos, _event, direct) => direct && editChipAt(view, node, nodePos),
    },
  });
}
