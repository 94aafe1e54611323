import { describe, expect, it } from 'vitest';
import { placePopup, type PlaceInput } from './placement';

// A 600-pixel-high container; the anchor's top and bottom leave the given room above and below (gap 4, margin 8).
function between(above: number, below: number, height: number): PlaceInput {
  const top = 8 + 4 + above;
  const bottom = 600 - 8 - 4 - below;
  return {
    anchor: { left: 100, top, width: 40, height: bottom - top },
    width: 200,
    height,
    containerWidth: 800,
    containerHeight: 600,
    placement: 'below',
    align: 'start',
    gap: 4,
  };
}

describe('popup placement', () => {
  it('goes below when it fits there, above when only that fits', () => {
    expect(placePopup(between(50, 300, 300))).toMatchObject({ side: 'below', maxHeight: 584 });
    const above = placePopup(between(310, 100, 300));
    expect(above).toMatchObject({ side: 'above', top: 8 + 4 + 310 - 4 - 300 });
  });

  it('uses the larger side with a limited height', () => {
    expect(placePopup(between(250, 200, 300))).toMatchObject({ side: 'above', top: 8, maxHeight: 250 });
    const below = placePopup(between(200, 250, 300));
    expect(below).toMatchObject({ side: 'below', maxHeight: 250 });
    expect(below.top).toBe(600 - 8 - 250);
    expect(placePopup(between(200, 200, 300))).toMatchObject({ side: 'below', maxHeight: 200 });
  });

  it('goes over the anchor when neither side has room', () => {
    const over = placePopup(between(100, 100, 300));
    expect(over.side).toBe('over');
    expect(over.maxHeight).toBe(584);
    expect(over.top).toBeLessThanOrEqual(600 - 8 - 300);
  });

  it('clamps horizontally and aligns the end', () => {
    const p = between(0, 400, 100);
    expect(placePopup({ ...p, anchor: { ...p.anchor!, left: 700 } }).left).toBe(800 - 8 - 200);
    expect(placePopup({ ...p, anchor: { ...p.anchor!, left: 2 } }).left).toBe(8);
    expect(placePopup({ ...p, align: 'end' }).left).toBe(8);
    expect(placePopup({ ...p, align: 'end', anchor: { ...p.anchor!, left: 400 } }).left).toBe(440 - 200);
  });

  it('beside the anchor flips left when the right has no room', () => {
    const p = { ...between(0, 400, 100), placement: 'right' as const };
    expect(placePopup(p)).toMatchObject({ side: 'right', left: 144 });
    expect(placePopup({ ...p, anchor: { left: 600, top: 100, width: 40, height: 20 } })).toMatchObject({
      side: 'left',
      left: 600 - 4 - 200,
    });
    expect(placePopup({ ...p, anchor: { left: 600, top: 570, width: 40, height: 20 } }).top).toBe(590 - 100);
  });

  it('"point" has no gap; without an anchor the popup is centred', () => {
    const p = between(0, 400, 100);
    expect(placePopup({ ...p, placement: 'point' }).top).toBe(p.anchor!.top + p.anchor!.height);
    expect(placePopup({ ...p, anchor: null })).toMatchObject({ left: 300, top: 200, side: 'centre' });
  });
});
