// Layered back navigation on the web view's history.
//
// Every open layer (the focused note screen, an overlay, a dialog, a popup) has a closer on a stack and one history
// entry whose state records the depth under `kvlFocusedLayer`. A back step records its intent and goes back one
// entry; when the history reports the change, the oldest intent is taken: "close" pops the top closer and calls it,
// "quiet" only drops an entry whose layer was already closed by other means. Opens that arrive while back steps are
// still under way wait until they have finished, and happen only if their condition still holds.
import { watch, type WatchSource } from 'vue';

export const kLayerStateKey = 'kvlFocusedLayer';

type Intent = 'close' | 'quiet';

export interface HistoryPort {
  push(state: Record<string, unknown>): void;
  back(): void;
  onChange(handler: () => void): void;
}

export interface Layer {
  readonly id: number;
  // True while the layer is on the stack.
  readonly open: boolean;
}

interface Entry {
  id: number;
  close: () => void;
  open: boolean;
}

export class BackNavigation {
  private stack: Entry[] = [];
  private intents: Intent[] = [];
  private queued: { entry: Entry; holds: () => boolean }[] = [];
  private nextId = 1;

  constructor(private readonly history: HistoryPort) {
    history.onChange(() => this.onHistoryChange());
  }

  get depth(): number {
    return this.stack.length;
  }

  // Opens a layer whose closer runs when a back step reaches it.
  openLayer(close: () => void, holds: () => boolean = () => true): Layer {
    const entry: Entry = { id: this.nextId++, close, open: false };
    if (this.intents.length > 0) this.queued.push({ entry, holds });
    else this.push(entry);
    return entry;
  }

  back(intent: Intent = 'close'): void {
    this.intents.push(intent);
    this.history.back();
  }

  // A back step when any layer is open (the platform's back button).
  backIfOpen(): void {
    if (this.stack.length > 0) this.back();
  }

  // Removes a layer that closed by other means, together with its history entry.
  dropLayer(layer: Layer): void {
    const queued = this.queued.findIndex((q) => q.entry.id === layer.id);
    if (queued >= 0) {
      this.queued.splice(queued, 1);
      return;
    }
    const at = this.stack.findIndex((e) => e.id === layer.id);
    if (at < 0) return;
    this.stack[at].open = false;
    this.stack.splice(at, 1);
    this.back('quiet');
  }

  // Keeps a layer open while `condition` holds; a back step runs `close`, which should make it false.
  track(condition: WatchSource<boolean>, close: () => void): () => void {
    let layer: Layer | null = null;
    let holds = false;
    return watch(
      condition,
      (now) => {
        holds = now;
        if (now && !layer?.open) {
          layer = this.openLayer(close, () => holds);
        } else if (!now && layer) {
          this.dropLayer(layer);
          layer = null;
        }
      },
      { immediate: true },
    );
  }

  private push(entry: Entry): void {
    entry.open = true;
    this.stack.push(entry);
    this.history.push({ [kLayerStateKey]: this.stack.length });
  }

  private onHistoryChange(): void {
    const intent = this.intents.shift() ?? 'close';
    if (intent === 'close') {
      const top = this.stack.pop();
      if (top) {
        top.open = false;
        top.close();
      }
    }
    if (this.intents.length > 0) return;
    const waiting = this.queued;
    this.queued = [];
    for (const { entry, holds } of waiting) if (holds()) this.push(entry);
  }
}

export function browserHistory(): HistoryPort {
  return {
    push: (state) => window.history.pushState(state, ''),
    back: () => window.history.back(),
    onChange: (handler) => window.addEventListener('popstate', handler),
  };
}

let shared: BackNavigation | null = null;

export function backNavigation(): BackNavigation {
  shared ??= new BackNavigation(browserHistory());
  return shared;
}
