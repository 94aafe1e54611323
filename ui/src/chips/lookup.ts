// One in-flight request shared by every caller of the same frame.
//
// A note with many ref chips draws them all in one frame, and each drawing wants a fresh ref index. Calls made before
// the next frame share the request started by the first of them; the first call after that frame starts a new one,
// so every drawing still sees an answer fetched after it asked.

export type FrameScheduler = (callback: () => void) => void;

const defaultScheduler: FrameScheduler = (callback) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  else setTimeout(callback, 0);
};

export function sharedPerFrame<T>(request: () => Promise<T>, nextFrame: FrameScheduler = defaultScheduler): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    if (pending) return pending;
    const started = request();
    pending = started;
    nextFrame(() => {
      if (pending === started) pending = null;
    });
    return started;
  };
}

/**
 * A counter that tags asynchronous lookups so that only the newest answer is applied: `begin` returns a check that
 * stays true only until the next `begin`.
 */
export function latestOnly(): () => () => boolean {
  let generation = 0;
  return () => {
    const mine = ++generation;
    return () => mine === generation;
  };
}
