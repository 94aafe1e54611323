// What the note context menu does with the counting and dating chips of the open rich editor: statuses over the
// selection, numbers to durations and back, plain dates to "!when" chips, and the prefilled lists.
import type { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import type { EditorView } from '@milkdown/kit/prose/view';
import { writeChip } from '../../../chips/grammar';
import { convertChips, findPlainDates, type Conversion, type DateFinding } from '../../../values/transforms';
import { firstLineOf, isListItem, lineOf, type PlacedChip } from './lines';
import { removeStatusChips } from './recompute';

// ---- statuses ---------------------------------------------------------------------------------------------------

/** Checklist items whose first paragraph the selection touches, last first. */
export function checklistItemsInSelection(view: EditorView): number[] {
  const { from, to } = view.state.selection;
  const out: number[] = [];
  view.state.doc.nodesBetween(from, to, (node, pos) => {
    if (!isListItem(node) || typeof node.attrs.checked !== 'boolean') return true;
    const first = node.firstChild;
    const start = pos + 1;
    if (first && from <= start + first.nodeSize && to >= start) out.push(pos);
    return true;
  });
  return out.sort((a, b) => b - a);
}

/** "Set Status": "done" ticks, null clears the first status chip, any other key replaces it or goes in first. */
export function setStatusOnSelection(view: EditorView, key: string | null): void {
  const items = checklistItemsInSelection(view);
  if (items.length === 0) return;
  const tr = view.state.tr;
  for (const pos of items) {
    const node = tr.doc.nodeAt(pos)!;
    const line = firstLineOf(node, pos);
    if (key === 'done') {
      if (node.attrs.checked !== true) tr.setNodeMarkup(pos, undefined, { ...node.attrs, checked: true });
      else if (line) removeStatusChips(tr, line);
      continue;
    }
    if (!line) continue;
    const first = line.placed.find((c) => c.kind === 'status');
    if (key === null) {
      if (first) removeStatusChips(tr, line, (c) => c === first);
    } else if (first) tr.insertText(writeChip('status', key), first.from, first.to);
    else tr.insertText(`${writeChip('status', key)} `, line.start);
  }
  view.dispatch(tr.scrollIntoView());
}

// ---- numbers and durations --------------------------------------------------------------------------------------

function chipsOfSelectedLines(view: EditorView): PlacedChip[] {
  const { from, to } = view.state.selection;
  const out: PlacedChip[] = [];
  view.state.doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return true;
    out.push(...lineOf(node, pos + 1).placed);
    return false;
  });
  return out;
}

function conversions(view: EditorView, direction: Conversion): Array<{ chip: PlacedChip; text: string }> {
  return chipsOfSelectedLines(view).flatMap((chip) => {
    const converted = convertChips(writeChip(chip.kind, chip.content), direction);
    return converted.count > 0 ? [{ chip, text: converted.text }] : [];
  });
}

/** How many chips (and plans) a conversion of the selected lines would change. */
export function conversionCount(view: EditorView, direction: Conversion): number {
  return conversions(view, direction).length;
}

export function convertSelectedLines(view: EditorView, direction: Conversion): void {
  const tr = view.state.tr;
  for (const { chip, text } of conversions(view, direction).reverse()) tr.insertText(text, chip.from, chip.to);
  if (tr.docChanged) view.dispatch(tr);
}

// ---- plain dates ------------------------------------------------------------------------------------------------

export interface PlacedFinding extends DateFinding {
  from: number;
  to: number;
  line: string;
}

/** Dates written DD.MM.YYYY in the text outside code blocks. */
export function plainDateFindings(doc: ProseNode): PlacedFinding[] {
  const out: PlacedFinding[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === 'code_block') return false;
    if (!node.isTextblock) return true;
    node.forEach((child, offset) => {
      if (!child.isText) return;
      for (const f of findPlainDates(child.text!)) {
        const from = pos + 1 + offset + f.start;
        out.push({ ...f, from, to: from + f.text.length, line: node.textContent });
      }
    });
    return false;
  });
  return out;
}

/** Replaces the ticked findings whose text is still there, last first. */
export function applyFindings(view: EditorView, findings: readonly PlacedFinding[]): void {
  const tr = view.state.tr;
  for (const f of [...findings].sort((a, b) => b.from - a.from)) {
    if (tr.doc.textBetween(f.from, f.to) === f.text) tr.insertText(f.chip, f.from, f.to);
  }
  if (tr.docChanged) view.dispatch(tr);
}

// ---- prefills ---------------------------------------------------------------------------------------------------

// A list from lines "- text" and "- [ ] text", nested by two spaces.
function listOf(schema: Schema, lines: readonly string[]): ProseNode {
  interface Row {
    text: string;
    checked: boolean | null;
    rows: Row[];
  }
  const root: Row[] = [];
  const stack: Row[][] = [root];
  for (const line of lines) {
    const depth = (line.length - line.trimStart().length) / 2;
    const m = /^- (\[ \] )?(.*)$/.exec(line.trimStart())!;
    const row: Row = { text: m[2], checked: m[1] ? false : null, rows: [] };
    stack.length = depth + 1;
    stack[depth].push(row);
    stack.push(row.rows);
  }
  const { bullet_list: list, list_item: item, paragraph } = schema.nodes;
  const build = (rows: Row[]): ProseNode =>
    list.create(
      null,
      rows.map((r) => item.create({ checked: r.checked, spread: false }, [paragraph.create(null, schema.text(r.text)), ...(r.rows.length ? [build(r.rows)] : [])])),
    );
  return build(root);
}

/** Inserts the lines before the top-level block at `pos` when `pos` is its very start, else after it. */
export function insertLines(view: EditorView, pos: number, lines: readonly string[]): void {
  const { doc } = view.state;
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  let at = pos;
  if ($pos.depth > 0) {
    const start = $pos.before(1);
    let atStart = $pos.parentOffset === 0;
    for (let d = 1; d < $pos.depth; d++) atStart &&= $pos.index(d) === 0;
    at = atStart ? start : start + doc.nodeAt(start)!.nodeSize;
  }
  view.dispatch(view.state.tr.insert(at, listOf(view.state.schema, lines)).scrollIntoView());
  view.focus();
}
