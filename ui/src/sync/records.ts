// The sync records as the backend sends them (camelCase keys), and what the panels and the indicator read off them.

export interface PeerSummary {
  id: string;
  name: string;
  lastReconciled: string | null;
  address: string | null;
  pendingDeletions: number;
  pendingChanges: number;
}

export interface PeerResult {
  peer: string;
  name: string;
  error: string | null;
  received: number;
  merged: number;
  conflicted: number;
  deleted: number;
  sent: number;
}

export type Direction = 'outgoing' | 'incoming';

export interface ListeningEvent {
  kind: 'listening';
  port: number | null;
}
export interface StartedEvent {
  kind: 'started';
  direction: Direction;
  peer: string;
}
export interface ProgressEvent {
  kind: 'progress';
  direction: Direction;
  peer: string;
  phase: 'notes' | 'images';
  received: number;
  toReceive: number;
  sent: number;
  toSend: number;
}
export interface FinishedEvent {
  kind: 'finished';
  direction: Direction;
  results: PeerResult[];
  changed: boolean;
  error: string | null;
  finishedAt: string;
}
export type SyncEvent = ListeningEvent | StartedEvent | ProgressEvent | FinishedEvent;
export type RunActivity = StartedEvent | ProgressEvent;

export interface SyncStatus {
  listeningPort: number | null;
  deviceId: string | null;
  peers: PeerSummary[];
  reconciling: boolean;
  activity: RunActivity | null;
  lastRun: FinishedEvent | null;
  localAddress: string | null;
  addressQrSvg: string | null;
}

export interface PairingOffer {
  code: string;
  port: number;
  expiresInSecs: number;
  address: string | null;
  link: string | null;
  qrSvg: string | null;
}

export interface ParsedInvite {
  address: string;
  code: string;
}

export interface JoinOutcome {
  peer: string;
  // Null when the open vault was adopted in place.
  joinedDatabase: string | null;
  previousDatabase: string | null;
}

export type PairedEvent = { paired: string } | { error: string };

export function emptyStatus(): SyncStatus {
  return {
    listeningPort: null,
    deviceId: null,
    peers: [],
    reconciling: false,
    activity: null,
    lastRun: null,
    localAddress: null,
    addressQrSvg: null,
  };
}

// A message of the catalogue with its placeholders; `count` picks the plural form.
export interface Message {
  key: string;
  params?: Record<string, unknown>;
  count?: number;
}

export type Tone = 'busy' | 'error' | 'pending' | 'ok' | 'idle';

export interface IndicatorState {
  tone: Tone;
  label: Message;
  listening: boolean;
}

const pendingOf = (peers: readonly PeerSummary[]) =>
  peers.reduce((sum, p) => sum + p.pendingChanges + p.pendingDeletions, 0);

// The toolbar's sync indicator; null hides it (not listening and nothing paired).
export function indicatorState(s: SyncStatus): IndicatorState | null {
  const listening = s.listeningPort !== null;
  const state = (tone: Tone, label: Message): IndicatorState => ({ tone, label, listening });
  if (s.activity !== null || s.reconciling) {
    const a = s.activity;
    if (a?.kind === 'progress' && a.toReceive + a.toSend > 0) {
      return state('busy', {
        key: 'sync.indicator.syncingCount',
        params: { done: a.received + a.sent, total: a.toReceive + a.toSend },
      });
    }
    return state('busy', { key: 'sync.indicator.syncing' });
  }
  if (!listening && s.peers.length === 0) return null;
  if (s.lastRun?.error) return state('error', { key: 'sync.indicator.failed' });
  const unreachable = s.lastRun?.results.find((r) => r.error);
  if (unreachable) return state('error', { key: 'sync.indicator.unreachable', params: { name: unreachable.name } });
  const pending = pendingOf(s.peers);
  if (pending > 0) return state('pending', { key: 'sync.indicator.changes', params: { n: pending }, count: pending });
  if (s.peers.some((p) => p.lastReconciled === null)) return state('pending', { key: 'sync.indicator.notSynced' });
  if (s.peers.length > 0) return state('ok', { key: 'sync.indicator.synced' });
  return state('idle', { key: 'sync.indicator.listening' });
}

// The sync panel's status line: its text and the tone of its dot.
export function statusLine(s: SyncStatus): { text: Message; dot: Tone } {
  const peers = s.peers;
  const synced = peers.every((p) => p.lastReconciled !== null && p.pendingChanges === 0 && p.pendingDeletions === 0);
  const dot: Tone = s.reconciling ? 'busy' : peers.length === 0 ? 'idle' : synced ? 'ok' : 'pending';
  const never = peers.filter((p) => p.lastReconciled === null).length;
  const changes = peers.reduce((sum, p) => sum + p.pendingChanges, 0);
  const deletions = peers.reduce((sum, p) => sum + p.pendingDeletions, 0);
  const counted = (key: string, n: number): Message => ({ key, params: { n }, count: n });
  let text: Message;
  if (s.reconciling) text = { key: 'sync.status.running' };
  else if (peers.length === 0) text = { key: 'sync.status.noDevices' };
  else if (never > 0) text = counted('sync.status.neverSynced', never);
  else if (changes > 0) text = counted('sync.status.changed', changes);
  else if (deletions > 0) text = counted('sync.status.pending', deletions);
  else text = { key: 'sync.status.upToDate' };
  return { text, dot };
}

// One result line's detail after the device's name.
export function resultDetail(r: PeerResult): Message | string {
  if (r.error) return r.error;
  if (r.received + r.merged + r.sent + r.deleted + r.conflicted === 0) return { key: 'sync.results.nothing' };
  return {
    key: 'sync.results.moved',
    params: { received: r.received, sent: r.sent, merged: r.merged, conflicted: r.conflicted },
  };
}

// A six-character code reads as two groups of three ("418 302"); anything else is shown as it is.
export function groupedCode(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

// The other device's name in a join failure: the text after the code's own "CODE: " prefix, so a name that holds a
// colon survives.
export function peerNameOf(error: string, code: 'ENCRYPTED' | 'PASSPHRASE_MISMATCH'): string {
  const at = error.indexOf(code);
  if (at < 0) return error.trim();
  let rest = error.slice(at + code.length);
  if (rest.startsWith(':')) rest = rest.slice(1);
  return rest.trim();
}

// A camera text for the address form: trimmed, it must read as "host:port" with a port of 1 to 5 digits.
export function scannedAddress(text: string): string | null {
  const trimmed = text.trim();
  return /^\S+:\d{1,5}$/.test(trimmed) ? trimmed : null;
}

// The backend's SVG as an image address: the page shows it through <img>, never inserting it as markup.
export function svgImageUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

// A device's last sync as the local short date and time; a time without a zone is UTC, as the backend writes its
// times. A text that is no time is shown as it came.
export function localDateTime(stamp: string): string {
  const date = new Date(/(Z|[+-]\d\d:?\d\d)$/.test(stamp) ? stamp : `${stamp.replace(' ', 'T')}Z`);
  if (Number.isNaN(date.getTime())) return stamp;
  return date.toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'short' });
}

// A finished run's time as the local time of day.
export function localTimeOfDay(stamp: string): string {
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return stamp;
  return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}
