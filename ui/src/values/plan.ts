// Plans: the content of a "=plan[…]" chip.
//
//   plan  = ["="] ( "" | value | value ".." value | ".." value | value ".." )
//   value = number | duration           (both ends of one kind; in a note a duration has two hour digits)
// A leading "=" marks a plan that adds up the plans below its line; "" is only allowed after it. Written form: "=" if
// added up, then the value of an exact plan, else min ".." max with a missing end left empty; numbers rounded to 10
// decimals in shortest form, durations as HH:MM. Display form: exact "v", at most "≤ v", at least "≥ v", range
// "a–b", durations as H:MM; a plan with no kind shows "=".

import { formatNumber, parseNumber, round10 } from './numbers';
import { formatDuration, formatDurationShort, parseDuration, type DurationMode } from './durations';

export type PlanKind = 'num' | 'dur';

export interface Plan {
  addedUp: boolean;
  kind: PlanKind | null;
  min: number | null;
  max: number | null;
  exact: boolean;
}

export type PlanError = 'format' | 'order';
export type PlanParse = { ok: true; plan: Plan } | { ok: false; error: PlanError };

export const EMPTY_ADDED_UP: Plan = { addedUp: true, kind: null, min: null, max: null, exact: false };

function parseBound(text: string, mode: DurationMode): { kind: PlanKind; value: number } | null {
  const n = parseNumber(text);
  if (n !== null) return { kind: 'num', value: n };
  const d = parseDuration(text, mode);
  return d !== null ? { kind: 'dur', value: d } : null;
}

/** Reads a plan; `mode` "form" accepts one-digit hours and removes spaces first. */
export function parsePlan(text: string, mode: DurationMode = 'note'): PlanParse {
  let t = mode === 'form' ? text.replace(/\s+/g, '') : text;
  const addedUp = t.startsWith('=');
  if (addedUp) t = t.slice(1);
  if (t === '') return addedUp ? { ok: true, plan: { ...EMPTY_ADDED_UP } } : { ok: false, error: 'format' };
  const pieces = t.split('..');
  if (pieces.length > 2) return { ok: false, error: 'format' };
  if (pieces.length === 1) {
    const v = parseBound(t, mode);
    if (!v) return { ok: false, error: 'format' };
    return { ok: true, plan: { addedUp, kind: v.kind, min: v.value, max: v.value, exact: true } };
  }
  const [lowText, highText] = pieces;
  if (lowText === '' && highText === '') return { ok: false, error: 'format' };
  const low = lowText === '' ? null : parseBound(lowText, mode);
  const high = highText === '' ? null : parseBound(highText, mode);
  if ((lowText !== '' && !low) || (highText !== '' && !high)) return { ok: false, error: 'format' };
  if (low && high && low.kind !== high.kind) return { ok: false, error: 'format' };
  if (low && high && low.value > high.value) return { ok: false, error: 'order' };
  const kind = (low ?? high)!.kind;
  return { ok: true, plan: { addedUp, kind, min: low?.value ?? null, max: high?.value ?? null, exact: false } };
}

function hasBounds(plan: Plan): boolean {
  return plan.kind !== null && (plan.exact || plan.min !== null || plan.max !== null);
}

function writeValue(kind: PlanKind, value: number): string {
  return kind === 'num' ? formatNumber(round10(value)) : formatDuration(value);
}

/** Stored text of a plan. */
export function writePlan(plan: Plan): string {
  const head = plan.addedUp ? '=' : '';
  // An added-up plan whose parts leave both ends open has nothing to write: ".." alone would not read back.
  if (!hasBounds(plan)) return head;
  const kind = plan.kind!;
  if (plan.exact) return head + writeValue(kind, plan.min!);
  const low = plan.min !== null ? writeValue(kind, plan.min) : '';
  const high = plan.max !== null ? writeValue(kind, plan.max) : '';
  return `${head}${low}..${high}`;
}

/** A value as plans show it: numbers in shortest form, durations as H:MM. */
export function showValue(kind: PlanKind, value: number): string {
  return kind === 'num' ? formatNumber(round10(value)) : formatDurationShort(value);
}

/** Display text of a plan. */
export function displayPlan(plan: Plan): string {
  const head = plan.addedUp ? '=' : '';
  if (!hasBounds(plan)) return '=';
  const kind = plan.kind!;
  if (plan.exact) return head + showValue(kind, plan.min!);
  if (plan.min === null) return `${head}≤ ${showValue(kind, plan.max!)}`;
  if (plan.max === null) return `${head}≥ ${showValue(kind, plan.min)}`;
  return `${head}${showValue(kind, plan.min)}–${showValue(kind, plan.max)}`;
}

export type VerdictState = 'quiet' | 'on' | 'over' | 'under';

export interface Verdict {
  state: VerdictState;
  /** actual − the crossed bound; 0 when quiet or on plan. */
  gap: number;
  /** round(|gap| / |reference| × 100), or null when the reference is 0 or none, or the gap is 0. */
  percent: number | null;
}

/** How an actual value of the plan's kind stands against the plan (null: nothing logged). */
export function planVerdict(plan: Plan, actual: number | null): Verdict {
  if (!hasBounds(plan) || actual === null || actual === 0) return { state: 'quiet', gap: 0, percent: null };
  let state: VerdictState = 'on';
  let reference: number | null = plan.exact ? plan.min : null;
  let gap = 0;
  if (plan.min !== null && actual < plan.min) {
    state = 'under';
    gap = round10(actual - plan.min);
    reference = plan.min;
  } else if (plan.max !== null && actual > plan.max) {
    state = 'over';
    gap = round10(actual - plan.max);
    reference = plan.max;
  }
  const percent =
    reference === null || reference === 0 || gap === 0 ? null : Math.round((Math.abs(gap) / Math.abs(reference)) * 100);
  return { state, gap, percent };
}

/** The chip's label: the plan when quiet, "✓" on plan, else the signed gap ("+11", "−1:00", U+2212 for minus). */
export function verdictLabel(plan: Plan, verdict: Verdict): string {
  if (verdict.state === 'quiet') return displayPlan(plan);
  if (verdict.state === 'on') return '✓';
  return (verdict.gap > 0 ? '+' : '−') + showValue(plan.kind!, Math.abs(verdict.gap));
}

/** Which words the form puts after the gap; the page's catalogue holds their texts. */
export type VerdictWords =
  | 'onPlan'
  | 'overPlan'
  | 'underPlan'
  | 'overLimit'
  | 'underMinimum'
  | 'overRange'
  | 'underRange';

export function verdictWords(plan: Plan, verdict: Verdict): VerdictWords | null {
  if (verdict.state === 'quiet') return null;
  if (verdict.state === 'on') return 'onPlan';
  const over = verdict.state === 'over';
  if (plan.exact) return over ? 'overPlan' : 'underPlan';
  if (plan.min === null) return 'overLimit';
  if (plan.max === null) return 'underMinimum';
  return over ? 'overRange' : 'underRange';
}

/** One plan below an added-up line, with its line's text as the label. */
export interface PlanPart {
  label: string;
  plan: Plan;
}

/**
 * The plan an added-up line stands for: the plans below it of one kind (the line's own kind, else the first part's),
 * min and max summed (none when any part lacks one), exact when every part is.
 */
export function addUpPlans(
  lineKind: PlanKind | null,
  below: PlanPart[],
): { plan: Plan; parts: PlanPart[] } {
  const candidates = below.filter((p) => !p.plan.addedUp && p.plan.kind !== null);
  const kind = lineKind ?? candidates[0]?.plan.kind ?? null;
  const parts = kind === null ? [] : candidates.filter((p) => p.plan.kind === kind);
  if (parts.length === 0) return { plan: { ...EMPTY_ADDED_UP }, parts };
  const sum = (pick: (p: Plan) => number | null) =>
    parts.some((p) => pick(p.plan) === null) ? null : round10(parts.reduce((a, p) => a + pick(p.plan)!, 0));
  return {
    plan: {
      addedUp: true,
      kind,
      min: sum((p) => p.min),
      max: sum((p) => p.max),
      exact: parts.every((p) => p.plan.exact),
    },
    parts,
  };
}
