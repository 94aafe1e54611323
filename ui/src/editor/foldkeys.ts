// Fold keys and branch keys of a note, computed from its top-level blocks.
//
//   heading   "h/" + heading path; the path is the chain of enclosing headings including this one, each
//             "{level}:{text}", joined by "/"; only a heading followed by at least one block before the next heading
//             of the same or a higher level folds
//   list item "li/h:" + the heading path in force at the list + "#" + the chain of item texts from the outermost item
//             down to this one, joined by "/"; only an item holding a nested list folds
// Texts have white space collapsed to single spaces and are trimmed. A key that repeats gets "#2", "#3", … appended.
// Branch keys of filters are the list-item keys.

export interface ListItemBlock {
  text: string;
  children: ListItemBlock[] | null; // the nested list, when the item holds one
}

export type TopBlock =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'list'; items: ListItemBlock[] }
  | { kind: 'other' };

export interface FoldTarget {
  key: string;
  kind: 'heading' | 'item';
  // Index of the top-level block (the heading, or the list holding the item).
  block: number;
  // Path of item indexes from the list down to the item; empty for headings.
  itemPath: number[];
  // For headings: the index of the last top-level block the fold hides.
  lastBlock: number;
  // The item's own text (headings: the heading text).
  text: string;
}

export const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

export function foldTargets(blocks: readonly TopBlock[]): FoldTarget[] {
  const targets: FoldTarget[] = [];
  const seen = new Map<string, number>();
  const unique = (key: string) => {
    const n = (seen.get(key) ?? 0) + 1;
    seen.set(key, n);
    return n === 1 ? key : `${key}#${n}`;
  };
  const path: Array<{ level: number; part: string }> = [];
  const headingPath = () => path.map((p) => p.part).join('/');

  blocks.forEach((block, at) => {
    if (block.kind === 'heading') {
      while (path.length > 0 && path[path.length - 1].level >= block.level) path.pop();
      path.push({ level: block.level, part: `${block.level}:${collapse(block.text)}` });
      let last = at;
      for (let next = at + 1; next < blocks.length; next++) {
        const b = blocks[next];
        if (b.kind === 'heading' && b.level <= block.level) break;
        last = next;
      }
      if (last > at) {
        targets.push({ key: unique(`h/${headingPath()}`), kind: 'heading', block: at, itemPath: [], lastBlock: last, text: collapse(block.text) });
      }
      return;
    }
    if (block.kind !== 'list') return;
    const prefix = `li/h:${headingPath()}#`;
    const walk = (items: ListItemBlock[], chain: string[], indexes: number[]) => {
      items.forEach((item, i) => {
        const texts = [...chain, collapse(item.text)];
        if (!item.children) return;
        targets.push({ key: unique(prefix + texts.join('/')), kind: 'item', block: at, itemPath: [...indexes, i], lastBlock: at, text: collapse(item.text) });
        walk(item.children, texts, [...indexes, i]);
      });
    };
    walk(block.items, [], []);
  });
  return targets;
}
