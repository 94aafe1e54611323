import { describe, expect, it } from 'vitest';
import { nextTick, ref } from 'vue';
import { BackNavigation, kLayerStateKey } from './backNav';
import { fakeHistory } from './fakeHistory';

describe('layered back navigation', () => {
  it('closes the top layer on a back step and records the depth', () => {
    const h = fakeHistory();
    const nav = new BackNavigation(h.port);
    const closed: string[] = [];
    nav.openLayer(() => closed.push('a'));
    nav.openLayer(() => closed.push('b'));
    expect(h.entries.slice(1)).toEqual([{ [kLayerStateKey]: 1 }, { [kLayerStateKey]: 2 }]);
    nav.back();
    h.settle();
    expect(closed).toEqual(['b']);
    expect(nav.depth).toBe(1);
  });

  it('a layer dropped by other means leaves quietly', () => {
    const h = fakeHistory();
    const nav = new BackNavigation(h.port);
    const closed: string[] = [];
    nav.openLayer(() => closed.push('a'));
    const b = nav.openLayer(() => closed.push('b'));
    nav.dropLayer(b);
    h.settle();
    expect(closed).toEqual([]);
    expect(nav.depth).toBe(1);
    expect(h.entries).toHaveLength(2);
  });

  it('queues opens while back steps are under way and skips those whose condition ended', () => {
    const h = fakeHistory();
    const nav = new BackNavigation(h.port);
    nav.openLayer(() => {});
    nav.back();
    let holds = true;
    const kept = nav.openLayer(() => {});
    const skipped = nav.openLayer(() => {}, () => holds);
    holds = false;
    expect(kept.open).toBe(false);
    h.settle();
    expect(kept.open).toBe(true);
    expect(skipped.open).toBe(false);
    expect(nav.depth).toBe(1);
    expect(h.entries).toEqual([{}, { [kLayerStateKey]: 1 }]);
  });

  it('tracks a condition: open while true, a back step runs its close action', async () => {
    const h = fakeHistory();
    const nav = new BackNavigation(h.port);
    const shown = ref(false);
    nav.track(shown, () => (shown.value = false));
    shown.value = true;
    await nextTick();
    expect(nav.depth).toBe(1);
    nav.back();
    h.settle();
    await nextTick();
    expect(shown.value).toBe(false);
    expect(nav.depth).toBe(0);
    expect(h.entries).toHaveLength(1);
    // Closed by other means: the entry goes too.
    shown.value = true;
    await nextTick();
    shown.value = false;
    await nextTick();
    h.settle();
    expect(nav.depth).toBe(0);
    expect(h.entries).toHaveLength(1);
  });

  it('the platform back button steps back only while a layer is open', () => {
    const h = fakeHistory();
    const nav = new BackNavigation(h.port);
    nav.backIfOpen();
    h.settle();
    expect(h.entries).toHaveLength(1);
  });
});
