// The block items of the insert menu. A block goes on a line of its own: the current line when it is an empty
// top-level paragraph, else a new empty paragraph right after the top-level block that holds the cursor (after the
// whole list inside one). The block type is then set there and the cursor put inside it.
import { TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { Node as ProseNode, NodeType, Schema } from '@milkdown/kit/prose/model';
import type { EditorView } from '@milkdown/kit/prose/view';

export const BLOCK_ITEMS = [
  'text', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'quote', 'divider', 'bullet-list', 'ordered-list', 'task-list', 'code', 'table', 'math',
] as const;
export type BlockItem = (typeof BLOCK_ITEMS)[number];

export function isBlockItem(id: string): id is BlockItem {
  return (BLOCK_ITEMS as readonly string[]).includes(id);
}

/** Puts an empty line for a block in place and answers its position (the paragraph's start). */
function emptyLine(tr: Transaction): number {
  const $head = tr.selection.$head;
  const top = $head.depth >= 1 ? $head.node(1) : null;
  if (top && top.type.name === 'paragraph' && top.content.size === 0) return $head.before(1);
  const after = $head.depth >= 1 ? $head.after(1) : tr.doc.content.size;
  tr.insert(after, tr.doc.type.schema.nodes.paragraph.create());
  return after;
}

function node(schema: Schema, name: string): NodeType {
  const type = schema.nodes[name];
  if (!type) throw new Error(`the editor has no ${name} blocks`);
  return type;
}

function table(schema: Schema): ProseNode {
  const row = (rowType: string, cellType: string) =>
    node(schema, rowType).create(null, [0, 1, 2].map(() => node(schema, cellType).createAndFill()!));
  return node(schema, 'table').create(null, [row('table_header_row', 'table_header'), row('table_row', 'table_cell'), row('table_row', 'table_cell')]);
}

/** The block that replaces the empty paragraph for an item. */
function blockFor(schema: Schema, item: BlockItem): ProseNode {
  const paragraph = () => node(schema, 'paragraph').create();
  const list = (name: string, checked: boolean | null = null) =>
    node(schema, name).create(null, node(schema, 'list_item').create(checked === null ? null : { checked }, paragraph()));
  switch (item) {
    case 'text':
      return paragraph();
    case 'quote':
      return node(schema, 'blockquote').create(null, paragraph());
    case 'divider':
      return node(schema, 'hr').create();
    case 'bullet-list':
      return list('bullet_list');
    case 'ordered-list':
      return list('ordered_list');
    case 'task-list':
      return list('bullet_list', false);
    case 'code':
      return node(schema, 'code_block').create();
    case 'math':
      return node(schema, 'code_block').create({ language: 'LaTeX' });
    case 'table':
      return table(schema);
    default:
      return node(schema, 'heading').create({ level: Number(item.slice(1)) });
  }
}

/** The transaction that inserts a block item at the cursor of `state`. */
export function insertBlock(state: EditorState, item: BlockItem): Transaction {
  const tr = state.tr;
  const at = emptyLine(tr);
  const block = blockFor(state.schema, item);
  tr.replaceWith(at, at + tr.doc.nodeAt(at)!.nodeSize, block);
  if (item === 'divider') {
    // The cursor goes to the line after the rule, made when there is none.
    const after = at + block.nodeSize;
    if (tr.doc.nodeAt(after)?.type.name !== 'paragraph') tr.insert(after, node(state.schema, 'paragraph').create());
    return tr.setSelection(TextSelection.near(tr.doc.resolve(after + 1)));
  }
  return tr.setSelection(TextSelection.near(tr.doc.resolve(at + 1)));
}

export function runBlockItem(view: EditorView, item: BlockItem): void {
  if (!view.editable) return;
  view.dispatch(insertBlock(view.state, item).scrollIntoView());
  view.focus();
}
