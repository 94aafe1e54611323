// Where a popup goes, from its anchor, its natural size and its container (all in the container's coordinates).
//
// Horizontal positions stay within an 8-pixel margin. "right" goes beside the anchor, flipping to its left when it
// would pass the right margin. "below" and "point" go below the anchor if the popup fits there, else above, else on
// the larger side with a limited height when that side has room for at least min(height, 160) pixels, else over
// the anchor with the usable height as the limit. Without an anchor the popup is centred at a third of the height.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Placement = 'below' | 'right' | 'point';
export type Side = 'below' | 'above' | 'over' | 'right' | 'left' | 'centre';

export interface PlaceInput {
  anchor: Rect | null;
  width: number;
  height: number;
  containerWidth: number;
  containerHeight: number;
  placement: Placement;
  align: 'start' | 'end';
  gap: number;
}

export interface Placed {
  left: number;
  top: number;
  maxHeight: number;
  side: Side;
}

export const kMargin = 8;
const kMinSideRoom = 160;

function clamp(value: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(value, Math.max(lo, hi)));
}

export function placePopup(p: PlaceInput): Placed {
  const usable = Math.max(0, p.containerHeight - 2 * kMargin);
  const clampX = (x: number) => clamp(x, kMargin, p.containerWidth - kMargin - p.width);
  const clampY = (y: number, h: number) => clamp(y, kMargin, p.containerHeight - kMargin - h);
  const a = p.anchor;
  if (!a) {
    return { left: clampX((p.containerWidth - p.width) / 2), top: p.containerHeight / 3, maxHeight: usable, side: 'centre' };
  }
  const gap = p.placement === 'point' ? 0 : p.gap;
  const right = a.left + a.width;
  const bottom = a.top + a.height;

  if (p.placement === 'right') {
    let left = right + gap;
    let side: Side = 'right';
    if (left + p.width > p.containerWidth - kMargin) {
      const flipped = a.left - gap - p.width;
      if (flipped >= kMargin) {
        left = flipped;
        side = 'left';
      } else {
        left = clampX(left);
      }
    }
    const height = Math.min(p.height, usable);
    let top = a.top;
    if (top + height > p.containerHeight - kMargin) top = bottom - height;
    return { left, top: clampY(top, height), maxHeight: usable, side };
  }

  const left = clampX(p.align === 'end' ? right - p.width : a.left);
  const below = p.containerHeight - kMargin - bottom - gap;
  const above = a.top - gap - kMargin;
  if (p.height <= below) return { left, top: bottom + gap, maxHeight: usable, side: 'below' };
  if (p.height <= above) return { left, top: a.top - gap - p.height, maxHeight: usable, side: 'above' };
  const larger = Math.max(below, above);
  if (larger >= Math.min(p.height, kMinSideRoom)) {
    if (below >= above) return { left, top: bottom + gap, maxHeight: below, side: 'below' };
    return { left, top: kMargin, maxHeight: above, side: 'above' };
  }
  return { left, top: clampY(bottom, Math.min(p.height, usable)), maxHeight: usable, side: 'over' };
}
