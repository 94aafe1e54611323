// How a plan chip reads on its line: the verdict against the line's measure, the chip's label and its tooltip.
import type { Chip } from '../../../chips/grammar';
import { lineMeasure, lineMeasureChip } from '../../../values/totals';
import { displayPlan, parsePlan, planVerdict, showValue, verdictLabel, type Plan, type Verdict } from '../../../values/plan';
import { t } from '../../../frame/i18n';

export interface PlanLook {
  state: Verdict['state'] | 'broken';
  label: string;
  tooltip: string;
  plan: Plan | null;
  verdict: Verdict | null;
  actual: number | null;
}

/** A gap with its sign ("+" or U+2212) and magnitude in the plan's kind. */
export function signedGap(plan: Plan, gap: number): string {
  return (gap > 0 ? '+' : '−') + showValue(plan.kind!, Math.abs(gap));
}

/** The look of a plan chip with `content` on a line holding `chips`. */
export function planLook(content: string, chips: readonly Chip[]): PlanLook {
  const parsed = parsePlan(content);
  if (!parsed.ok) return { state: 'broken', label: '?', tooltip: '', plan: null, verdict: null, actual: null };
  const { plan } = parsed;
  const actual = plan.kind ? lineMeasure(chips, plan.kind) : null;
  const verdict = planVerdict(plan, actual);
  const shown = displayPlan(plan);
  let first: string;
  if (verdict.state === 'quiet') {
    const why =
      plan.kind === null
        ? t('values.plan.tip.noPlansBelow')
        : lineMeasureChip(chips, plan.kind)
          ? t('values.plan.tip.nothingLogged')
          : t('values.plan.tip.nothingToCompare');
    first = t('values.plan.tip.plan', { plan: shown }) + why;
  } else {
    const gap = showValue(plan.kind!, Math.abs(verdict.gap));
    const how =
      verdict.state === 'on' ? t('values.plan.tip.onPlan') : verdict.state === 'over' ? t('values.plan.tip.over', { gap }) : t('values.plan.tip.under', { gap });
    first = t('values.plan.tip.planActual', { plan: shown, actual: showValue(plan.kind!, actual!) }) + how;
  }
  return { state: verdict.state, label: verdictLabel(plan, verdict), tooltip: `${first}\n${t('values.plan.tip.click')}`, plan, verdict, actual };
}
