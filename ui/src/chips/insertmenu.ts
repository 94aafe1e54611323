// The insert menu's catalogue and its filtering.
//
// With an empty query every item shows under its group, groups in catalogue order. Otherwise an item's candidate
// words are its trigger, the trigger without its leading non-letters, its mark, the words of its label in the
// current language and its search words, all lower-cased: rank 0 when a word starts with the query, rank 1 when one
// contains it, else the item is out. Items sort by rank, then catalogue order; groups follow in order of first use.

export type InsertGroup = 'name' | 'point' | 'track' | 'count' | 'total' | 'blocks' | 'other';

export interface InsertItem {
  id: string;
  group: InsertGroup;
  mark: string;
  /** English label; the menu shows the catalogue's label for the item. */
  label: string;
  words: readonly string[];
  trigger?: string;
  listOnly?: boolean;
}

const item = (
  id: string,
  group: InsertGroup,
  mark: string,
  label: string,
  words: string[],
  extra: Partial<InsertItem> = {},
): InsertItem => ({ id, group, mark, label, words, ...extra });

export const INSERT_ITEMS: readonly InsertItem[] = [
  item('tag', 'name', '#tag', 'Tag', ['label'], { trigger: '#tag' }),
  item('ref-entry', 'name', '#ref', 'Entry', ['entry', 'card', 'person'], { trigger: '#ref' }),
  item('ref-chip', 'point', '@ref', 'Entry reference', ['link', 'reference'], { trigger: '@ref' }),
  item('rel-chip', 'point', '@rel', 'Note mention', ['link', 'note', 'mention'], { trigger: '@rel' }),
  item('secret', 'point', '@secret', 'Secret', ['password', 'keepass'], { trigger: '@secret' }),
  item('deadline', 'track', '!deadline', 'Deadline', ['date', 'due'], { trigger: '!deadline' }),
  item('status', 'track', '!status', 'Status', ['state', 'progress'], { trigger: '!status' }),
  item('when', 'track', '!when', 'When', ['date', 'time', 'at', 'window', 'calendar'], { trigger: '!when' }),
  item('now', 'track', ':now', 'Now', ['now', 'timestamp', 'current'], { trigger: ':now' }),
  item('num', 'count', '+num', 'Number', ['number', 'amount'], { trigger: '+num', listOnly: true }),
  item('tnum', 'count', '+tnum', 'Duration', ['time', 'hours', 'duration'], { trigger: '+tnum', listOnly: true }),
  item('sum', 'total', '=sum', 'Sum', ['total'], { trigger: '=sum', listOnly: true }),
  item('tsum', 'total', '=tsum', 'Time total', ['time', 'hours', 'duration', 'total'], { trigger: '=tsum', listOnly: true }),
  item('plan', 'total', '=plan', 'Plan', ['target', 'goal', 'estimate', 'budget', 'expected'], { trigger: '=plan', listOnly: true }),
  item('text', 'blocks', '¶', 'Text', ['paragraph', 'plain']),
  ...[1, 2, 3, 4, 5, 6].map((n) => item(`h${n}`, 'blocks', `H${n}`, `Heading ${n}`, ['heading', 'title'])),
  item('quote', 'blocks', '❝', 'Quote', ['blockquote']),
  item('divider', 'blocks', '—', 'Divider', ['hr', 'rule', 'line']),
  item('bullet-list', 'blocks', '•', 'Bullet list', ['list', 'unordered']),
  item('ordered-list', 'blocks', '1.', 'Numbered list', ['list', 'ordered']),
  item('task-list', 'blocks', '☐', 'Task list', ['list', 'todo', 'checklist', 'checkbox']),
  item('code', 'blocks', '</>', 'Code', ['codeblock']),
  item('table', 'blocks', '⊞', 'Table', ['grid']),
  item('math', 'blocks', '∑', 'Math', ['latex', 'formula', 'equation']),
  item('snippet', 'blocks', ':::snippet', 'Snippet', ['template', 'fill'], { trigger: ':::snippet' }),
  item('help', 'other', ':help', 'Help', ['help'], { trigger: ':help' }),
];

export const GROUP_ORDER: readonly InsertGroup[] = ['name', 'point', 'track', 'count', 'total', 'blocks', 'other'];

function candidateWords(it: InsertItem, label: string): string[] {
  const words = [it.mark, label, ...label.split(/\s+/), ...it.words];
  if (it.trigger) words.push(it.trigger, it.trigger.replace(/^[^\p{L}]+/u, ''));
  return words.filter((w) => w !== '').map((w) => w.toLowerCase());
}

export interface MenuRow {
  item: InsertItem;
  /** Greyed: a list-only item outside a list item. */
  disabled: boolean;
}

/** The menu's rows by group for a query; `labelOf` gives an item's label in the current language. */
export function filterInsertMenu(
  query: string,
  inListItem: boolean,
  labelOf: (item: InsertItem) => string = (it) => it.label,
  group?: InsertGroup,
): Array<{ group: InsertGroup; rows: MenuRow[] }> {
  const q = query.toLowerCase();
  const ranked: Array<{ item: InsertItem; rank: number; order: number }> = [];
  INSERT_ITEMS.forEach((it, order) => {
    if (group !== undefined && it.group !== group) return;
    if (q === '') return void ranked.push({ item: it, rank: 0, order });
    const words = candidateWords(it, labelOf(it));
    const rank = words.some((w) => w.startsWith(q)) ? 0 : words.some((w) => w.includes(q)) ? 1 : -1;
    if (rank >= 0) ranked.push({ item: it, rank, order });
  });
  if (q === '') ranked.sort((a, b) => GROUP_ORDER.indexOf(a.item.group) - GROUP_ORDER.indexOf(b.item.group) || a.order - b.order);
  else ranked.sort((a, b) => a.rank - b.rank || a.order - b.order);
  const groups: Array<{ group: InsertGroup; rows: MenuRow[] }> = [];
  for (const r of ranked) {
    let g = groups.find((x) => x.group === r.item.group);
    if (!g) groups.push((g = { group: r.item.group, rows: [] }));
    g.rows.push({ item: r.item, disabled: r.item.listOnly === true && !inListItem });
  }
  return groups;
}

/** The next pickable row from `active` in `direction`, wrapping; -1 when none can be picked. */
export function moveActive(rows: readonly MenuRow[], active: number, direction: 1 | -1): number {
  for (let step = 1; step <= rows.length; step++) {
    const at = (((active + direction * step) % rows.length) + rows.length) % rows.length;
    if (!rows[at].disabled) return at;
  }
  return -1;
}
