import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h, nextTick } from 'vue';
import { lazyComponent } from './lazy';

const Shown = defineComponent(() => () => h('p', { 'data-test': 'shown' }, 'loaded'));
// What a dynamic import answers: a module namespace.
const shownModule = { __esModule: true, default: Shown };

// Mounts a lazily loaded part whose first `failures` loads fail; answers its root and the errors the app saw.
function mountLazy(failures: number) {
  let calls = 0;
  const load = vi.fn(() =>
    ++calls <= failures ? Promise.reject(new Error('import refused')) : Promise.resolve(shownModule),
  );
  const root = document.createElement('div');
  const errors: unknown[] = [];
  const Part = lazyComponent(load);
  const app = createApp({ render: () => h(Part) });
  app.config.errorHandler = (e) => void errors.push(e);
  app.mount(root);
  return { root, errors, load, app };
}

async function settle(ms: number): Promise<void> {
  for (let waited = 0; waited <= ms; waited += 100) {
    await vi.advanceTimersByTimeAsync(100);
    await nextTick();
  }
}

describe('parts loaded on first use', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the part once a load succeeds after refused imports, and reports nothing', async () => {
    vi.useFakeTimers();
    const { root, errors, load, app } = mountLazy(3);
    await settle(1000);
    expect(root.querySelector('[data-test="shown"]')?.textContent).toBe('loaded');
    expect(load).toHaveBeenCalledTimes(4);
    expect(errors).toEqual([]);
    app.unmount();
  });

  it('reports the error once the loads keep failing, and stops asking', async () => {
    vi.useFakeTimers();
    const { root, errors, load, app } = mountLazy(Infinity);
    await settle(10000);
    expect(root.querySelector('[data-test="shown"]')).toBeNull();
    expect(errors).toHaveLength(1);
    expect(String(errors[0])).toContain('import refused');
    const asked = load.mock.calls.length;
    await settle(1000);
    expect(load.mock.calls.length).toBe(asked);
    app.unmount();
  });
});
