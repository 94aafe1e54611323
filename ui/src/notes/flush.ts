// "Save the open note first": whoever holds unsaved text of the open note registers a flush; anything about to
// delete, move or leave that note awaits `flushOpenNote()` before it acts.
type Flush = () => Promise<void>;

const flushes = new Set<Flush>();

// Registers a flush; the returned function takes it back.
export function registerFlush(fn: Flush): () => void {
  flushes.add(fn);
  return () => {
    flushes.delete(fn);
  };
}

// Runs every registered flush and waits for all of them. A failing flush rejects with its error after the others
// have finished, so the caller can stop what it was about to do.
export async function flushOpenNote(): Promise<void> {
  const results = await Promise.allSettled([...flushes].map((fn) => fn()));
  const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) throw failed.reason;
}
