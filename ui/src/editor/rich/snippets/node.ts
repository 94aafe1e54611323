// The snippet box in the rich editor: a block node holding blocks, read from and written as marker paragraphs, drawn
// with a header that counts its fields and offers "Fill", with its field tokens highlighted and its two keys.
import { $node, $remark, $view } from '@milkdown/kit/utils';
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView, type NodeView } from '@milkdown/kit/prose/view';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Root } from 'mdast';
import { t } from '../../../frame/i18n';
import { snippetFields, type SnippetField, type SnippetSegment } from '../../../chips/snippet';
import { writeChip } from '../../../chips/grammar';
import { chipKindOf, showChipPopup } from '../chips/bridge';
import { kCloseMarker, kOpenMarker, liftSnippets } from './boxes';
import SnippetFillModal from './SnippetFillModal.vue';

export const kSnippetNode = 'snippet';

export const snippetRemark = $remark('snippetBoxes', () => () => (tree: unknown) => {
  liftSnippets(tree as Root);
});

export const snippetSchema = $node(kSnippetNode, () => ({
  group: 'block',
  content: 'block+',
  defining: true,
  parseDOM: [{ tag: 'div[data-type="snippet"]' }],
  toDOM: () => ['div', { 'data-type': 'snippet', class: 'kvl-snippet' }, 0],
  parseMarkdown: {
    match: (node) => node.type === 'snippet',
    runner: (state, node, type) => {
      state.openNode(type);
      state.next(node.children ?? []);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === kSnippetNode,
    runner: (state, node) => {
      state.addNode('paragraph', [{ type: 'text', value: kOpenMarker }]);
      state.next(node.content);
      state.addNode('paragraph', [{ type: 'text', value: kCloseMarker }]);
    },
  },
}));

const isCode = (node: ProseNode) => node.type.spec.code === true;

// Text as the editor shows it: chips in their written form, hard breaks as line breaks.
function shownText(node: ProseNode): string {
  return node.textBetween(0, node.content.size, '\n', (leaf) => {
    const kind = chipKindOf(leaf);
    if (kind) return writeChip(kind, String(leaf.attrs.content ?? ''));
    return leaf.type.name === 'hardbreak' || leaf.type.name === 'hard_break' ? '\n' : '';
  });
}

/** The box's top-level blocks in order: code blocks give their raw text, any other block its shown text. */
export function snippetSegments(box: ProseNode): SnippetSegment[] {
  const segments: SnippetSegment[] = [];
  box.forEach((block) => {
    if (isCode(block)) segments.push({ text: block.textContent, code: true });
    else segments.push({ text: shownText(block).replace(/\n+$/, ''), code: false });
  });
  return segments;
}

export function boxFields(segments: readonly SnippetSegment[]): SnippetField[] {
  return snippetFields(segments.filter((s) => !s.code).map((s) => s.text));
}

class SnippetView implements NodeView {
  dom: HTMLElement;
  contentDOM: HTMLElement;
  private label: HTMLElement;
  private fill: HTMLButtonElement;

  constructor(private node: ProseNode) {
    this.dom = document.createElement('div');
    this.dom.className = 'kvl-snippet';
    this.dom.dataset.type = 'snippet';
    const header = document.createElement('div');
    header.className = 'kvl-snippet-header';
    header.contentEditable = 'false';
    this.label = document.createElement('span');
    this.label.className = 'kvl-snippet-label';
    this.fill = document.createElement('button');
    this.fill.type = 'button';
    this.fill.className = 'kvl-snippet-fill';
    this.fill.dataset.test = 'snippet-fill';
    this.fill.addEventListener('mousedown', (e) => e.preventDefault());
    this.fill.addEventListener('click', () => this.openFill());
    header.append(this.label, this.fill);
    this.contentDOM = document.createElement('div');
    this.contentDOM.className = 'kvl-snippet-content';
    this.dom.append(header, this.contentDOM);
    this.draw();
  }

  private draw(): void {
    const n = boxFields(snippetSegments(this.node)).length;
    this.label.textContent = t('snippets.header', n);
    this.fill.textContent = t('snippets.fill');
  }

  private openFill(): void {
    const segments = snippetSegments(this.node);
    const r = this.fill.getBoundingClientRect();
    showChipPopup(SnippetFillModal, {
      fields: boxFields(segments),
      segments,
      anchor: { left: r.left, top: r.top, width: r.width, height: r.height },
    });
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.draw();
    return true;
  }

  stopEvent(event: Event): boolean {
    return !this.contentDOM.contains(event.target as Node);
  }

  ignoreMutation(mutation: MutationRecord | { type: 'selection'; target: Node }): boolean {
    if (mutation.type === 'selection') return false;
    return !this.contentDOM.contains(mutation.target);
  }
}

export const snippetView = $view(snippetSchema, () => (node) => new SnippetView(node));

// ---- field tokens and keys --------------------------------------------------------------------------------------

const FIELD_TOKEN = /\{\{[A-Za-z0-9_]+(?::[^}]*)?\}\}/g;

// The field tokens in the snippet boxes among the blocks between `from` and `to`.
function fieldsIn(doc: ProseNode, from: number, to: number): Decoration[] {
  const decorations: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name !== kSnippetNode) return !node.isTextblock;
    node.descendants((inner, at) => {
      if (isCode(inner)) return false;
      if (!inner.isText) return true;
      for (const m of inner.text!.matchAll(FIELD_TOKEN)) {
        const start = pos + 1 + at + m.index!;
        decorations.push(Decoration.inline(start, start + m[0].length, { class: 'kvl-snippet-token' }));
      }
      return false;
    });
    return false;
  });
  return decorations;
}

// After a change only the top-level blocks it touched are looked at again: typing in a long note stays cheap.
function mappedFields(tr: Transaction, old: DecorationSet): DecorationSet {
  const doc = tr.doc;
  let set = old.map(tr.mapping, doc);
  tr.mapping.maps.forEach((map, i) => {
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      const rest = tr.mapping.slice(i + 1);
      const $from = doc.resolve(rest.map(newStart, -1));
      const $to = doc.resolve(Math.min(rest.map(newEnd, 1), doc.content.size));
      const from = $from.depth > 0 ? $from.before(1) : $from.pos;
      const to = $to.depth > 0 ? $to.after(1) : $to.pos;
      set = set.remove(set.find(from, to)).add(doc, fieldsIn(doc, from, to));
    });
  });
  return set;
}

const fieldsKey = new PluginKey<DecorationSet>('snippetFields');

// Enter on an empty last paragraph of a box with more blocks leaves the box; Backspace in a box whose only block is
// an empty paragraph turns the box back into a paragraph.
function boxKey(view: EditorView, key: string): boolean {
  const { state } = view;
  const { $from, empty } = state.selection;
  if (!empty || $from.depth < 2 || $from.parent.type.name !== 'paragraph' || $from.parent.content.size > 0) return false;
  const box = $from.node($from.depth - 1);
  if (box.type.name !== kSnippetNode) return false;
  const paragraph = state.schema.nodes.paragraph;
  if (key === 'Enter' && box.childCount > 1 && $from.index($from.depth - 1) === box.childCount - 1) {
    const boxEnd = $from.after($from.depth - 1);
    const tr = state.tr.insert(boxEnd, paragraph.create()).delete($from.before(), $from.after());
    const at = tr.mapping.map(boxEnd, -1);
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, at + 1)).scrollIntoView());
    return true;
  }
  if (key === 'Backspace' && box.childCount === 1) {
    const start = $from.before($from.depth - 1);
    const tr = state.tr.replaceWith(start, start + box.nodeSize, paragraph.create());
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, start + 1)).scrollIntoView());
    return true;
  }
  return false;
}

export function snippetPlugin(): Plugin {
  return new Plugin({
    key: fieldsKey,
    state: {
      init: (_config, state) => DecorationSet.create(state.doc, fieldsIn(state.doc, 0, state.doc.content.size)),
      apply: (tr, old) => (tr.docChanged ? mappedFields(tr, old) : old),
    },
    props: {
      decorations: (state) => fieldsKey.getState(state),
      handleDOMEvents: {
        keydown: (view, event) => {
          if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return false;
          if ((event.key === 'Enter' || event.key === 'Backspace') && boxKey(view, event.key)) {
            event.preventDefault();
            return true;
          }
          return false;
        },
      },
    },
  });
}

/** Turns the paragraph at `pos` into an empty box when it holds only `trigger` (or nothing), else adds a box after
 * the top-level block there; the cursor goes into the box. */
export function insertSnippetBox(view: EditorView, pos: number, trigger: string | null): void {
  const { state } = view;
  const type = state.schema.nodes[kSnippetNode];
  const paragraph = state.schema.nodes.paragraph;
  const $pos = state.doc.resolve(pos);
  const box = type.create(null, paragraph.create());
  const block = $pos.depth >= 1 ? $pos.node(1) : null;
  const replace =
    block !== null && block.type === paragraph && (block.textContent.trim() === '' || (trigger !== null && block.textContent.trim() === trigger.trim()));
  let tr;
  let at: number;
  if (block === null) {
    at = pos;
    tr = state.tr.insert(pos, box);
  } else if (replace) {
    at = $pos.before(1);
    tr = state.tr.replaceWith(at, $pos.after(1), box);
  } else {
    at = $pos.after(1);
    tr = state.tr.insert(at, box);
  }
  view.dispatch(tr.setSelection(TextSelection.create(tr.doc, at + 2)).scrollIntoView());
  view.focus();
}
