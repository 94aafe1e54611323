// The page's sync store: the backend's sync status, kept current by "sync://activity" events, and the refresh of
// the note views after a run that changed the vault.
//
// A status answer races with events: when events arrived while `sync_status` ran, the events' activity,
// reconciling flag, last run and port are newer than the answer's and are kept. After a finished run with changes
// the refreshers run 400 ms later (never while a run is going on); a failing refresh is retried every 1000 ms, at
// most 30 times in a row, and then waits for the next finished run.
import { reactive } from 'vue';
import type { EventHandler, Unlisten } from '../frame/ipc';
import { errorText, invoke, listen } from '../frame/ipc';
import { emptyStatus, type SyncEvent, type SyncStatus } from './records';

export const kRefreshDelayMs = 400;
export const kRetryDelayMs = 1000;
export const kMaxRefreshAttempts = 30;

export interface SyncPort {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
}

export type Refresher = () => Promise<void>;

export class SyncStore {
  readonly state = reactive({ status: emptyStatus(), error: '' });
  // Insertion order is registration order.
  private readonly refreshers = new Set<{ run: Refresher }>();
  private eventCount = 0;
  private pendingRefresh = false;
  private failures = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private refreshing: Promise<void> = Promise.resolve();
  private subscription: Promise<void> | null = null;

  constructor(private readonly port: SyncPort) {}

  get status(): SyncStatus {
    return this.state.status;
  }

  get error(): string {
    return this.state.error;
  }

  subscribe(): Promise<void> {
    this.subscription ??= (async () => {
      await this.port.listen<SyncEvent>('sync://activity', (e) => this.handle(e.payload));
      await this.port.listen('sync://paired', () => void this.refresh());
      await this.refresh();
    })();
    return this.subscription;
  }

  register(run: Refresher): () => void {
    const entry = { run };
    this.refreshers.add(entry);
    return () => void this.refreshers.delete(entry);
  }

  async refresh(): Promise<void> {
    const seen = this.eventCount;
    let answer: SyncStatus;
    try {
      answer = await this.port.invoke<SyncStatus>('sync_status');
    } catch (e) {
      this.state.error = errorText(e);
      return;
    }
    const now = this.state.status;
    const next: SyncStatus = { ...emptyStatus(), ...answer };
    if (this.eventCount !== seen) {
      next.activity = now.activity;
      next.reconciling = now.reconciling;
      next.lastRun = now.lastRun;
      next.listeningPort = now.listeningPort;
    }
    if (next.reconciling && (next.peers ?? []).length === 0) next.peers = now.peers;
    next.lastRun ??= now.lastRun;
    this.state.status = next;
    this.state.error = '';
  }

  handle(event: SyncEvent): void {
    this.eventCount += 1;
    const status = this.state.status;
    switch (event.kind) {
      case 'listening':
        status.listeningPort = event.port;
        void this.refresh();
        break;
      case 'started':
      case 'progress':
        status.activity = event;
        status.reconciling = true;
        this.stopTimer();
        break;
      case 'finished':
        status.activity = null;
        status.reconciling = false;
        status.lastRun = event;
        void this.refresh();
        if (event.changed) this.pendingRefresh = true;
        if (this.pendingRefresh) this.startTimer(kRefreshDelayMs);
        break;
    }
  }

  private startTimer(ms: number): void {
    this.stopTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.refreshing = this.refreshing.then(() => this.runRefreshers());
    }, ms);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async runRefreshers(): Promise<void> {
    if (!this.pendingRefresh || this.state.status.reconciling) return;
    this.pendingRefresh = false;
    try {
      for (const { run } of [...this.refreshers]) await run();
      this.failures = 0;
    } catch (e) {
      console.error('[korvalune] refresh after a sync failed:', e);
      this.pendingRefresh = true;
      this.failures += 1;
      if (this.failures < kMaxRefreshAttempts) this.startTimer(kRetryDelayMs);
      else this.failures = 0;
    }
  }
}

export const syncPort: SyncPort = { invoke, listen };
export const syncStore = new SyncStore(syncPort);
