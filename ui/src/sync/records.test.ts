import { describe, expect, it } from 'vitest';
import {
  emptyStatus,
  groupedCode,
  indicatorState,
  peerNameOf,
  resultDetail,
  scannedAddress,
  statusLine,
  svgImageUrl,
  type SyncStatus,
} from './records';
import { finished as run, peer, result } from './fixtures';
import { readyToDecode } from './scanning';

const status = (over: Partial<SyncStatus>): SyncStatus => ({ ...emptyStatus(), ...over });

describe('the sync indicator', () => {
  it.each<[string, Partial<SyncStatus>, string | null, string | null, unknown?]>([
    ['nothing at all', {}, null, null],
    ['a run even without listening or peers', { reconciling: true }, 'busy', 'sync.indicator.syncing'],
    [
      'a progress count',
      {
        activity: { kind: 'progress', direction: 'incoming', peer: 'A', phase: 'notes', received: 2, toReceive: 5, sent: 1, toSend: 3 },
      },
      'busy',
      'sync.indicator.syncingCount',
      { done: 3, total: 8 },
    ],
    [
      'progress with nothing to move',
      {
        activity: { kind: 'progress', direction: 'incoming', peer: 'A', phase: 'notes', received: 0, toReceive: 0, sent: 0, toSend: 0 },
      },
      'busy',
      'sync.indicator.syncing',
    ],
    ['a failed run before unreachable peers', { peers: [peer()], lastRun: run({ error: 'x', results: [result({ error: 'y' })] }) }, 'error', 'sync.indicator.failed'],
    [
      'the first unreachable peer',
      { peers: [peer()], lastRun: run({ results: [result(), result({ name: 'Phone', error: 'y' }), result({ name: 'Tab', error: 'z' })] }) },
      'error',
      'sync.indicator.unreachable',
      { name: 'Phone' },
    ],
    ['pending counts before never-synced', { peers: [peer({ pendingChanges: 2, lastReconciled: null }), peer({ pendingDeletions: 1 })] }, 'pending', 'sync.indicator.changes', { n: 3 }],
    ['a peer never synced', { peers: [peer(), peer({ lastReconciled: null })] }, 'pending', 'sync.indicator.notSynced'],
    ['all synced, not listening', { peers: [peer()] }, 'ok', 'sync.indicator.synced'],
    ['listening without peers', { listeningPort: 5000 }, 'idle', 'sync.indicator.listening'],
  ])('%s', (_, over, tone, key, params) => {
    const state = indicatorState(status(over));
    if (tone === null) return expect(state).toBeNull();
    expect(state?.tone).toBe(tone);
    expect(state?.label.key).toBe(key);
    if (params) expect(state?.label.params).toEqual(params);
  });
});

describe('the status line', () => {
  it.each<[string, Partial<SyncStatus>, string, string, number?]>([
    ['reconciling', { reconciling: true, peers: [peer()] }, 'sync.status.running', 'busy'],
    ['no peers', {}, 'sync.status.noDevices', 'idle'],
    ['never synced first', { peers: [peer({ lastReconciled: null, pendingChanges: 4 }), peer({ lastReconciled: null })] }, 'sync.status.neverSynced', 'pending', 2],
    ['changes before deletions', { peers: [peer({ pendingChanges: 1, pendingDeletions: 5 })] }, 'sync.status.changed', 'pending', 1],
    ['deletions', { peers: [peer({ pendingDeletions: 5 })] }, 'sync.status.pending', 'pending', 5],
    ['up to date', { peers: [peer(), peer()] }, 'sync.status.upToDate', 'ok'],
  ])('%s', (_, over, key, dot, count) => {
    const line = statusLine(status(over));
    expect(line.text.key).toBe(key);
    expect(line.dot).toBe(dot);
    expect(line.text.count).toBe(count);
  });
});

describe('result lines', () => {
  it('show the error, nothing to do, or the counts', () => {
    expect(resultDetail(result({ error: 'Nothing answered at 10.0.0.2:5000', received: 3 }))).toBe(
      'Nothing answered at 10.0.0.2:5000',
    );
    expect(resultDetail(result())).toEqual({ key: 'sync.results.nothing' });
    expect(resultDetail(result({ deleted: 1 }))).toMatchObject({ key: 'sync.results.moved' });
    expect(resultDetail(result({ received: 1, sent: 2, merged: 3, conflicted: 4 }))).toEqual({
      key: 'sync.results.moved',
      params: { received: 1, sent: 2, merged: 3, conflicted: 4 },
    });
  });
});

describe('texts of pairing', () => {
  it.each([
    ['418302', '418 302'],
    ['41830', '41830'],
    ['4183021', '4183021'],
    ['', ''],
  ])('the code %j reads %j', (code, shown) => expect(groupedCode(code)).toBe(shown));

  it.each<[string, 'ENCRYPTED' | 'PASSPHRASE_MISMATCH', string]>([
    ['ENCRYPTED: Desk', 'ENCRYPTED', 'Desk'],
    ['ENCRYPTED: Office: left', 'ENCRYPTED', 'Office: left'],
    ['ENCRYPTED:Desk ', 'ENCRYPTED', 'Desk'],
    ['PASSPHRASE_MISMATCH: Home: 2', 'PASSPHRASE_MISMATCH', 'Home: 2'],
  ])('the peer name of %j', (text, code, name) => expect(peerNameOf(text, code)).toBe(name));

  it.each([
    ['10.0.0.2:51413 ', '10.0.0.2:51413'],
    ['[fe80::1]:7', '[fe80::1]:7'],
    ['desk.local:123456', null],
    ['10.0.0.2', null],
    ['10.0.0.2 :80', null],
    ['korvalune://pair?a=1&p=2&c=3', null],
  ])('the camera text %j as an address', (text, address) => expect(scannedAddress(text)).toBe(address));

  it('turns the SVG into an image address that carries no markup', () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 23 23"><path d="M0 0h1v1H0z"/></svg>';
    const url = svgImageUrl(svg);
    expect(url.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true);
    expect(url).not.toMatch(/[<>"]/);
    expect(decodeURIComponent(url.slice(url.indexOf(',') + 1))).toBe(svg);
  });
});

describe('the camera view', () => {
  it.each([
    [1000, -Infinity, 4, true],
    [1199, 1000, 4, false],
    [1200, 1000, 4, true],
    [5000, 1000, 3, true],
    [5000, 1000, 2, true],
    [5000, 1000, 1, false],
    [5000, 1000, 0, false],
  ])('at %d after a decode at %d with ready state %d decodes: %s', (now, last, ready, decodes) =>
    expect(readyToDecode(now, last, ready)).toBe(decodes),
  );
});
