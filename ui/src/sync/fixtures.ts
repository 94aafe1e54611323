// Records for the sync tests.
import type { FinishedEvent, PeerResult, PeerSummary } from './records';

export const peer = (over: Partial<PeerSummary> = {}): PeerSummary => ({
  id: 'p1',
  name: 'Laptop',
  lastReconciled: '2026-01-01T10:00:00Z',
  address: '10.0.0.2:5000',
  pendingDeletions: 0,
  pendingChanges: 0,
  ...over,
});

export const result = (over: Partial<PeerResult> = {}): PeerResult => ({
  peer: 'p1',
  name: 'Laptop',
  error: null,
  received: 0,
  merged: 0,
  conflicted: 0,
  deleted: 0,
  sent: 0,
  ...over,
});

export const finished = (over: Partial<FinishedEvent> = {}): FinishedEvent => ({
  kind: 'finished',
  direction: 'outgoing',
  results: [],
  changed: false,
  error: null,
  finishedAt: '2026-01-01T10:00:00Z',
  ...over,
});
