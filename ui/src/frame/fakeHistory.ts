// A stand-in for the web view's history in page tests.
import type { HistoryPort } from './backNav';

// A history whose back steps are reported only when `settle` runs, as the web view reports them later.
export function fakeHistory() {
  const entries: Record<string, unknown>[] = [{}];
  let pending = 0;
  let handler = () => {};
  const port: HistoryPort = {
    push: (state) => entries.push(state),
    back: () => pending++,
    onChange: (h) => (handler = h),
  };
  const settle = () => {
    while (pending > 0) {
      pending--;
      entries.pop();
      handler();
    }
  };
  return { port, entries, settle };
}
