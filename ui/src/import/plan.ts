// The import dialog's reckoning: which nodes are ticked, where each one goes, what the confirm gate says and the plan
// that the commit sends. Plain functions over the preview and the dialog's inputs, so the dialog only renders them.

export type ImportFormat = 'obsidian' | 'joplin' | 'plain';
export const kFormats: readonly ImportFormat[] = ['obsidian', 'joplin', 'plain'];

export interface ImportOptions {
  stripNumericPrefixes: boolean;
  dropComments: boolean;
  frontmatterTitle: boolean;
}
export const defaultOptions = (): ImportOptions => ({
  stripNumericPrefixes: false,
  dropComments: true,
  frontmatterTitle: true,
});

export interface PreviewNode {
  key: number;
  title: string;
  source: string;
  hasContent: boolean;
  imageCount: number;
  children: PreviewNode[];
}

export interface ImportWarning {
  kind: string;
  source: string;
  detail?: string | null;
}

export interface ImportPreview {
  sourceName: string;
  sourceDisplay: string;
  profile: string;
  roots: PreviewNode[];
  counts: { notes: number; images: number; imageBytes: number; tags: number; newTags: number; warnings: number };
  warnings: ImportWarning[];
  hint?: string | null;
}

export type ImportTarget = { kind: 'root' } | { kind: 'note'; id: string };

export interface ImportPlan {
  options: ImportOptions;
  excluded: number[];
  overrides: { key: number; target: ImportTarget }[];
  defaultTarget: ImportTarget | null;
  createImportRoot: string | null;
  whenLocal: string;
}

export interface ImportProgress {
  phase: string;
  done: number;
  total: number;
}
export const idleProgress = (): ImportProgress => ({ phase: '', done: 0, total: 0 });

export interface ImportResult {
  createdIds: string[];
  branchHeadIds: string[];
  reportNoteId: string;
  primaryNoteId?: string | null;
  notes: number;
  images: number;
  skipped: number;
  warnings: number;
}

export interface ExportResult {
  root: string;
  notes: number;
  attachments: number;
}

// What the dialog knows of the vault's notes: enough for breadcrumbs and the note picker's answer.
export interface NoteInfo {
  id: string;
  history_id: string;
  title: string;
  parent_id: string | null;
}

// The user's choices, as the dialog holds them. `overrides` keeps the order in which nodes first got their override
// (a Map keeps a key's place when its value changes). `importRoot` is null while no import root is chosen.
export interface Choices {
  excluded: ReadonlySet<number>;
  overrides: ReadonlyMap<number, ImportTarget>;
  defaultTarget: ImportTarget | null;
  importRoot: string | null;
}

export interface IndexEntry {
  node: PreviewNode;
  parent: number | null;
}
export type NodeIndex = Map<number, IndexEntry>;

export function indexNodes(roots: readonly PreviewNode[]): NodeIndex {
  const index: NodeIndex = new Map();
  const visit = (node: PreviewNode, parent: number | null) => {
    index.set(node.key, { node, parent });
    for (const child of node.children) visit(child, node.key);
  };
  for (const root of roots) visit(root, null);
  return index;
}

export type Destination =
  | { kind: 'override'; owner: number; target: ImportTarget }
  | { kind: 'parent'; parent: number }
  | { kind: 'default' }
  | { kind: 'unassigned' };

const hasDefault = (c: Choices) => c.importRoot !== null || c.defaultTarget !== null;

// A node's own override wins; otherwise the first ticked ancestor takes it in, and an unticked ancestor with an
// override sends it there; unticked ancestors without one are passed over up to the default.
export function destinationOf(key: number, index: NodeIndex, c: Choices): Destination {
  const own = c.overrides.get(key);
  if (own) return { kind: 'override', owner: key, target: own };
  for (let at = index.get(key)?.parent ?? null; at !== null; at = index.get(at)?.parent ?? null) {
    if (!c.excluded.has(at)) return { kind: 'parent', parent: at };
    const target = c.overrides.get(at);
    if (target) return { kind: 'override', owner: at, target };
  }
  return hasDefault(c) ? { kind: 'default' } : { kind: 'unassigned' };
}

export interface Tally {
  ticked: number;
  unassigned: number;
  // Ticked nodes sent by each override, by the override's node.
  perOverride: Map<number, number>;
}

export function tally(index: NodeIndex, c: Choices): Tally {
  const out: Tally = { ticked: 0, unassigned: 0, perOverride: new Map() };
  for (const key of index.keys()) {
    if (c.excluded.has(key)) continue;
    out.ticked++;
    const d = destinationOf(key, index, c);
    if (d.kind === 'unassigned') out.unassigned++;
    else if (d.kind === 'override') out.perOverride.set(d.owner, (out.perOverride.get(d.owner) ?? 0) + 1);
  }
  return out;
}

// Texts the reckoning needs from the catalogue.
export interface TargetTexts {
  rootLevel: string;
  missingNote: string;
}

export function targetText(target: ImportTarget, notes: ReadonlyMap<string, NoteInfo>, texts: TargetTexts): string {
  if (target.kind === 'root') return texts.rootLevel;
  const note = notes.get(target.id);
  if (!note) return texts.missingNote;
  const trail = [note.title];
  const seen = new Set([note.id]);
  for (let p = note.parent_id; p !== null && !seen.has(p); ) {
    const parent = notes.get(p);
    if (!parent) break;
    seen.add(p);
    trail.unshift(parent.title);
    p = parent.parent_id;
  }
  return trail.join(' › ');
}

// The import root's title: the name as typed, trimmed, or the source's name when that leaves nothing.
export const importRootTitle = (name: string, sourceName: string) => name.trim() || sourceName;

export type ChipStyle = 'explicit' | 'inherited' | 'unassigned' | 'none';
export interface Chip {
  style: ChipStyle;
  text: string;
}

export interface ChipTexts extends TargetTexts {
  unassigned: string;
}

export function chipOf(
  key: number,
  index: NodeIndex,
  c: Choices,
  defaultText: string,
  notes: ReadonlyMap<string, NoteInfo>,
  texts: ChipTexts,
): Chip {
  const own = c.overrides.get(key);
  if (own) return { style: 'explicit', text: targetText(own, notes, texts) };
  if (c.excluded.has(key)) return { style: 'none', text: '' };
  const d = destinationOf(key, index, c);
  switch (d.kind) {
    case 'override':
      return { style: 'inherited', text: targetText(d.target, notes, texts) };
    case 'parent':
      return { style: 'none', text: '' };
    case 'default':
      return { style: 'inherited', text: defaultText };
    case 'unassigned':
      return { style: 'unassigned', text: texts.unassigned };
  }
}

// The text chips show for the default: the import root's title while one is chosen, else the default target's.
export function defaultText(
  c: Choices,
  sourceName: string,
  notes: ReadonlyMap<string, NoteInfo>,
  texts: TargetTexts,
): string {
  if (c.importRoot !== null) return importRootTitle(c.importRoot, sourceName);
  return c.defaultTarget ? targetText(c.defaultTarget, notes, texts) : '';
}

export interface BranchEntry {
  key: number;
  title: string;
  count: number;
  target: ImportTarget;
}

export function branchEntries(index: NodeIndex, c: Choices, counts: Tally): BranchEntry[] {
  return [...c.overrides].map(([key, target]) => ({
    key,
    title: index.get(key)?.node.title ?? String(key),
    count: counts.perOverride.get(key) ?? 0,
    target,
  }));
}

export const tooLarge = (preview: ImportPreview) => preview.warnings.some((w) => w.kind === 'total_too_large');

// Why the import cannot be confirmed yet, first reason first; null when it can.
export type GateHint = { key: 'tooLarge' } | { key: 'nothingTicked' } | { key: 'unassigned'; n: number } | null;

export function gateHint(preview: ImportPreview, counts: Tally): GateHint {
  if (tooLarge(preview)) return { key: 'tooLarge' };
  if (counts.ticked === 0) return { key: 'nothingTicked' };
  if (counts.unassigned > 0) return { key: 'unassigned', n: counts.unassigned };
  return null;
}

const two = (n: number) => String(n).padStart(2, '0');

// The commit's local time for the report: DD.MM.YYYY HH:MM.
export function whenLocal(now: Date): string {
  const date = `${two(now.getDate())}.${two(now.getMonth() + 1)}.${String(now.getFullYear()).padStart(4, '0')}`;
  return `${date} ${two(now.getHours())}:${two(now.getMinutes())}`;
}

export function buildPlan(options: ImportOptions, c: Choices, sourceName: string, now: Date): ImportPlan {
  const root = c.importRoot !== null;
  return {
    options: { ...options },
    excluded: [...c.excluded],
    overrides: [...c.overrides].map(([key, target]) => ({ key, target })),
    defaultTarget: root ? null : c.defaultTarget,
    createImportRoot: root ? importRootTitle(c.importRoot!, sourceName) : null,
    whenLocal: whenLocal(now),
  };
}

// Image bytes in the counts line: GiB and MiB with one decimal, KiB whole, else bytes.
export function formatSize(bytes: number): string {
  if (bytes >= 1073741824) return `${(bytes / 1073741824).toFixed(1)} GiB`;
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MiB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KiB`;
  return `${bytes} B`;
}

// The commit button's progress text, as a catalogue key under `importDialog.progress` and its values.
export function progressKey(p: ImportProgress): 'images' | 'report' | 'saving' | 'notes' | 'starting' {
  if (p.phase === 'images' || p.phase === 'report' || p.phase === 'saving') return p.phase;
  return p.total > 0 ? 'notes' : 'starting';
}

export interface Row {
  node: PreviewNode;
  depth: number;
  expanded: boolean;
}

// The rows the tree shows. Without a search, children of expanded rows only; with one, the matching nodes and their
// ancestors, all shown expanded. Rows of collapsed branches are never produced.
export function visibleRows(roots: readonly PreviewNode[], expanded: ReadonlySet<number>, search: string): Row[] {
  const q = search.trim().toLowerCase();
  const rows: Row[] = [];
  if (q === '') {
    const walk = (node: PreviewNode, depth: number) => {
      const open = expanded.has(node.key);
      rows.push({ node, depth, expanded: open });
      if (open) for (const child of node.children) walk(child, depth + 1);
    };
    for (const root of roots) walk(root, 0);
    return rows;
  }
  const shown = new Set<number>();
  const mark = (node: PreviewNode): boolean => {
    let any = node.title.toLowerCase().includes(q);
    for (const child of node.children) if (mark(child)) any = true;
    if (any) shown.add(node.key);
    return any;
  };
  for (const root of roots) mark(root);
  const walk = (node: PreviewNode, depth: number) => {
    if (!shown.has(node.key)) return;
    rows.push({ node, depth, expanded: true });
    for (const child of node.children) walk(child, depth + 1);
  };
  for (const root of roots) walk(root, 0);
  return rows;
}

// The keys of a node's ancestors, top first.
export function ancestorsOf(key: number, index: NodeIndex): number[] {
  const out: number[] = [];
  for (let at = index.get(key)?.parent ?? null; at !== null; at = index.get(at)?.parent ?? null) out.unshift(at);
  return out;
}
