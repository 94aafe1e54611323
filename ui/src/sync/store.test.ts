import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { finished as finishedRun, peer } from './fixtures';
import { emptyStatus, type SyncEvent, type SyncStatus } from './records';
import { SyncStore, type SyncPort } from './store';

const finished = (changed: boolean) => finishedRun({ changed });

const started: SyncEvent = { kind: 'started', direction: 'outgoing', peer: 'Laptop' };

// A backend whose `sync_status` answers can be held back, so that events can overtake them.
function fakeBackend(answer: () => SyncStatus = emptyStatus) {
  const held: (() => void)[] = [];
  let hold = false;
  const handlers = new Map<string, (payload: unknown) => void>();
  const port: SyncPort = {
    invoke: <T>(name: string) => {
      expect(name).toBe('sync_status');
      const value = answer();
      if (!hold) return Promise.resolve(value as T);
      return new Promise<T>((resolve) => held.push(() => resolve(value as T)));
    },
    listen: async (event, handler) => {
      handlers.set(event, (payload) => handler({ event, payload: payload as never }));
      return async () => {};
    },
  };
  return {
    port,
    holdAnswers: () => (hold = true),
    release: async () => {
      for (const r of held.splice(0)) r();
      await vi.advanceTimersByTimeAsync(0);
    },
    emit: (event: string, payload: unknown) => handlers.get(event)!(payload),
  };
}

describe('the sync store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('subscribes once and refreshes the status on "sync://paired"', async () => {
    let calls = 0;
    const backend = fakeBackend(() => (calls++, { ...emptyStatus(), peers: [peer()] }));
    const store = new SyncStore(backend.port);
    const first = store.subscribe();
    expect(store.subscribe()).toBe(first);
    await first;
    expect(calls).toBe(1);
    expect(store.status.peers).toHaveLength(1);
    backend.emit('sync://paired', { paired: 'B' });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
  });

  it('keeps the last status and records the error when the fetch fails', async () => {
    let fail = false;
    const store = new SyncStore({
      invoke: <T>() => (fail ? Promise.reject('No vault') : Promise.resolve({ ...emptyStatus(), listeningPort: 7 } as T)),
      listen: async () => async () => {},
    });
    await store.refresh();
    fail = true;
    await store.refresh();
    expect(store.status.listeningPort).toBe(7);
    expect(store.error).toBe('No vault');
    fail = false;
    await store.refresh();
    expect(store.error).toBe('');
  });

  it('keeps the newer event values when a status answer overlapped an event', async () => {
    let port: number | null = null;
    const backend = fakeBackend(() => ({ ...emptyStatus(), listeningPort: port, peers: [peer()], reconciling: false }));
    const store = new SyncStore(backend.port);
    await store.subscribe();
    port = 9;
    backend.holdAnswers();
    const refreshing = store.refresh();
    backend.emit('sync://activity', started);
    await backend.release();
    await refreshing;
    expect(store.status.reconciling).toBe(true);
    expect(store.status.activity).toEqual(started);
    expect(store.status.listeningPort).toBe(null);
    expect(store.status.peers).toHaveLength(1);
  });

  it('keeps its peers and last run when a reconciling answer has none', async () => {
    let answer: SyncStatus = { ...emptyStatus(), peers: [peer()], lastRun: finished(false) };
    const store = new SyncStore(fakeBackend(() => answer).port);
    await store.refresh();
    answer = { ...emptyStatus(), reconciling: true };
    await store.refresh();
    expect(store.status.peers).toHaveLength(1);
    expect(store.status.lastRun).not.toBeNull();
    answer = { ...emptyStatus() };
    await store.refresh();
    expect(store.status.peers).toHaveLength(0);
  });

  describe('the refresh after a sync', () => {
    async function setUp() {
      const backend = fakeBackend();
      const store = new SyncStore(backend.port);
      await store.subscribe();
      const runs: string[] = [];
      return { backend, store, runs };
    }

    it('runs the refreshers in order 400 ms after a changed run, and not after an unchanged one', async () => {
      const { backend, store, runs } = await setUp();
      store.register(async () => void runs.push('a'));
      const remove = store.register(async () => void runs.push('b'));
      store.register(async () => void runs.push('c'));
      remove();
      backend.emit('sync://activity', finished(false));
      await vi.advanceTimersByTimeAsync(1000);
      expect(runs).toEqual([]);
      backend.emit('sync://activity', finished(true));
      await vi.advanceTimersByTimeAsync(399);
      expect(runs).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(runs).toEqual(['a', 'c']);
    });

    it('waits through a run that starts within 400 ms and runs after the next finish, changed or not', async () => {
      const { backend, store, runs } = await setUp();
      store.register(async () => void runs.push('r'));
      backend.emit('sync://activity', finished(true));
      await vi.advanceTimersByTimeAsync(200);
      backend.emit('sync://activity', started);
      await vi.advanceTimersByTimeAsync(2000);
      expect(runs).toEqual([]);
      backend.emit('sync://activity', finished(false));
      await vi.advanceTimersByTimeAsync(400);
      expect(runs).toEqual(['r']);
    });

    it('retries a failing refresher every second, 30 attempts in all, then waits for the next finish', async () => {
      const { backend, store } = await setUp();
      const times: number[] = [];
      const later: string[] = [];
      store.register(async () => {
        times.push(Date.now());
        throw new Error('offline');
      });
      store.register(async () => void later.push('skipped'));
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const start = Date.now();
      backend.emit('sync://activity', finished(true));
      await vi.advanceTimersByTimeAsync(60_000);
      expect(times).toHaveLength(30);
      expect(times[0] - start).toBe(400);
      expect(times[29] - times[0]).toBe(29 * 1000);
      expect(later).toEqual([]);
      backend.emit('sync://activity', finished(false));
      await vi.advanceTimersByTimeAsync(400);
      expect(times).toHaveLength(31);
    });

    it('holds the refresh while the store is reconciling when the timer fires', async () => {
      // The status fetched after the finish already reports the next run.
      let reconciling = true;
      const backend = fakeBackend(() => ({ ...emptyStatus(), reconciling }));
      const store = new SyncStore(backend.port);
      await store.subscribe();
      const runs: string[] = [];
      store.register(async () => void runs.push('r'));
      backend.emit('sync://activity', finished(true));
      await vi.advanceTimersByTimeAsync(400);
      reconciling = false;
      expect(runs).toEqual([]);
      backend.emit('sync://activity', finished(false));
      await vi.advanceTimersByTimeAsync(400);
      expect(runs).toEqual(['r']);
    });
  });
});
