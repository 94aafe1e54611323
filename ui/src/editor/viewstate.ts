// The per-note view state as the page reads it: folds, branch filters, their switches and the cursor positions of
// the two editors. Unreadable text reads as empty.
export interface BranchFilter {
  tags: string[];
  not: string[];
  match: 'any' | 'all';
  boxes: 'all' | 'open' | 'done';
  text: string;
}

export interface Positions {
  rich?: number;
  raw?: number;
  [key: string]: unknown;
}

export interface ViewState {
  folds: Record<string, boolean>;
  folds_enabled: boolean;
  filters: Record<string, unknown>;
  filters_enabled: boolean;
  position: Positions;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readViewState(text: string): ViewState {
  const empty: ViewState = { folds: {}, folds_enabled: false, filters: {}, filters_enabled: false, position: {} };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!isObject(value)) return empty;
  const folds = isObject(value.folds) ? (value.folds as Record<string, boolean>) : {};
  return {
    folds: Object.fromEntries(Object.entries(folds).filter(([, v]) => v === true)),
    folds_enabled: value.folds_enabled === true,
    filters: isObject(value.filters) ? value.filters : {},
    filters_enabled: value.filters_enabled === true,
    position: isObject(value.position) ? (value.position as Positions) : {},
  };
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** A stored filter; anything missing reads as its neutral value. */
export function readFilter(value: unknown): BranchFilter {
  const v = isObject(value) ? value : {};
  return {
    tags: strings(v.tags),
    not: strings(v.not),
    match: v.match === 'all' ? 'all' : 'any',
    boxes: v.boxes === 'open' || v.boxes === 'done' ? v.boxes : 'all',
    text: typeof v.text === 'string' ? v.text : '',
  };
}

/** A stored cursor offset clamped to `[0, length]`; none when not a number. */
export function clampPosition(stored: unknown, length: number): number | null {
  if (typeof stored !== 'number' || !Number.isFinite(stored)) return null;
  return Math.min(Math.max(0, Math.round(stored)), length);
}
