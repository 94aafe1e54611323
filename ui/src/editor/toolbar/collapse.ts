// How the editor toolbar gives way when it is too narrow: one collapse stage after the other until it fits. Stage 1
// hides the button labels, stage 2 folds the style group into its "Style" drop-down, stage 3 folds the general group
// into "More".
export const kCollapseStages = ['none', 'labels', 'style', 'general'] as const;
export type CollapseStage = 0 | 1 | 2 | 3;
export const kLastStage: CollapseStage = 3;

/**
 * Shows the stages in order, from none collapsed, and stops at the first one that does not overflow (or at the last).
 * `show` renders a stage; `overflows` measures what is rendered.
 */
export async function fitStage(show: (stage: CollapseStage) => Promise<void>, overflows: () => boolean): Promise<CollapseStage> {
  let stage: CollapseStage = 0;
  await show(stage);
  while (stage < kLastStage && overflows()) {
    stage = (stage + 1) as CollapseStage;
    await show(stage);
  }
  return stage;
}

/** Whether a group is folded into its drop-down at `stage`. */
export function collapsed(stage: CollapseStage, what: 'labels' | 'style' | 'general'): boolean {
  return stage >= kCollapseStages.indexOf(what);
}
