// Parts of the page that the first view does not show are scripts of their own, loaded when first shown. Under
// automation WebKit refuses a module import made while the driver's navigation settles, so a failed load is tried
// again a few times before it counts as an error.
import { defineAsyncComponent, type Component } from 'vue';

const kAttempts = 50;
const kRetryMs = 100;

export function lazyComponent<T extends Component>(load: () => Promise<{ default: T }>): T {
  return defineAsyncComponent({
    loader: load,
    onError: (_error, retry, fail, attempts) => {
      if (attempts < kAttempts) setTimeout(retry, kRetryMs);
      else fail();
    },
  });
}

// A module loaded on first use, with the same retries; rejects with the last failure.
export async function loadModule<T>(load: () => Promise<T>): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await load();
    } catch (e) {
      if (attempt >= kAttempts) throw e;
      await new Promise((resolve) => setTimeout(resolve, kRetryMs));
    }
  }
}
