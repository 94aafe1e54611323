import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kDeviceNameKey, PairingFlow } from './pairing';
import type { JoinOutcome, PairingOffer } from './records';
import type { SyncPort } from './store';

const offer: PairingOffer = {
  code: '418302',
  port: 51999,
  expiresInSecs: 3,
  address: '10.0.0.2',
  link: 'korvalune://pair?a=10.0.0.2&p=51999&c=418302',
  qrSvg: '<svg/>',
};
const outcome: JoinOutcome = { peer: 'Desk', joinedDatabase: '/v/a.vault', previousDatabase: null };

// A backend that records the calls and answers each command from a table of handlers.
function backend(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  let paired: ((payload: unknown) => void) | null = null;
  let unlistened = 0;
  const port: SyncPort = {
    invoke: async <T>(name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const answer = answers[name];
      if (!answer) throw `unknown command ${name}`;
      return answer(args) as T;
    },
    listen: async (event, handler) => {
      expect(event).toBe('sync://paired');
      paired = (payload) => handler({ event, payload: payload as never });
      return async () => void unlistened++;
    },
  };
  return { port, calls, paired: (p: unknown) => paired!(p), unlistened: () => unlistened };
}

function flow(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const b = backend({ sync_set_listening: () => null, sync_cancel_join: () => null, ...answers });
  const outputs = { paired: vi.fn(), joined: vi.fn() };
  return { ...b, outputs, flow: new PairingFlow(b.port, outputs) };
}

describe('the pairing panel', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  it('offers a code: listening first, the stored name, then the countdown to zero', async () => {
    const { flow: f, calls, paired, outputs, unlistened } = flow({ sync_start_pairing: () => offer });
    f.state.name = '  Desk ';
    await f.hold();
    expect(calls.map((c) => c[0])).toEqual(['sync_set_listening', 'sync_start_pairing']);
    expect(calls[1][1]).toEqual({ deviceName: 'Desk' });
    expect(localStorage.getItem(kDeviceNameKey)).toBe('Desk');
    expect(f.state.secondsLeft).toBe(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.state.secondsLeft).toBe(0);
    paired({ paired: 'Phone' });
    expect(outputs.paired).toHaveBeenCalledWith('Phone');
    f.close();
    await vi.advanceTimersByTimeAsync(0);
    expect(unlistened()).toBe(1);
  });

  it('stops the countdown and drops the offer on a pairing error', async () => {
    const { flow: f, paired } = flow({ sync_start_pairing: () => offer });
    f.state.name = 'Desk';
    await f.hold();
    await vi.advanceTimersByTimeAsync(1000);
    paired({ error: 'the codes did not match' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(f.state.secondsLeft).toBe(2);
    expect(f.state.offer).toBeNull();
    expect(f.state.error).toBe('the codes did not match');
  });

  it('shows a failure to listen and offers nothing', async () => {
    const { flow: f, calls } = flow({
      sync_set_listening: () => {
        throw 'No database is open';
      },
    });
    f.state.name = 'Desk';
    await f.hold();
    expect(f.state.error).toBe('No database is open');
    expect(calls.map((c) => c[0])).toEqual(['sync_set_listening']);
  });

  it('fills the fields from a scanned link only, and ignores other camera texts', async () => {
    const { flow: f } = flow({
      sync_read_link: ({ link }) => {
        if (link !== offer.link) throw 'That is not a Korvalune pairing link';
        return { address: '10.0.0.2:51999', code: '418302' };
      },
    });
    f.chooseJoin();
    f.state.scanning = true;
    await f.scanned('hello');
    expect(f.state).toMatchObject({ scanning: true, address: '', error: '' });
    await f.scanned(offer.link!);
    expect(f.state).toMatchObject({ scanning: false, address: '10.0.0.2:51999', code: '418302', link: offer.link });
  });

  it('moves to the passphrase step on an encrypted vault, keeping a name that holds a colon', async () => {
    const { flow: f, calls, outputs } = flow({
      sync_join: () => {
        throw 'ENCRYPTED: Office: desk';
      },
    });
    Object.assign(f.state, { name: 'Phone', address: ' 10.0.0.2:51999 ', code: ' 418302 ' });
    await f.join();
    expect(calls[1]).toEqual(['sync_join', { address: '10.0.0.2:51999', code: '418302', deviceName: 'Phone' }]);
    expect(f.state).toMatchObject({ step: 'passphrase', peer: 'Office: desk', error: '', busy: false });
    expect(outputs.joined).not.toHaveBeenCalled();
  });

  it('sends "anyway" only for the passphrase the mismatch was about', async () => {
    const sent: unknown[] = [];
    const { flow: f, outputs } = flow({
      sync_finish_join: (args) => {
        sent.push(args.anyway);
        if (!args.anyway) throw 'PASSPHRASE_MISMATCH: Desk';
        return outcome;
      },
    });
    f.state.step = 'passphrase';
    Object.assign(f.state, { passphrase: 'one', confirmation: 'one' });
    await f.confirmPassphrase();
    expect(f.state).toMatchObject({ anyway: true, error: '' });
    Object.assign(f.state, { passphrase: 'two', confirmation: 'two' });
    await f.confirmPassphrase();
    expect(f.state.anyway).toBe(true);
    await f.confirmPassphrase();
    expect(sent).toEqual([false, false, true]);
    expect(outputs.joined).toHaveBeenCalledWith(outcome);
  });

  it('checks the passphrase fields before sending anything', async () => {
    const { flow: f, calls } = flow({});
    f.state.step = 'passphrase';
    await f.confirmPassphrase();
    expect(f.state.error).toEqual({ key: 'sync.pairing.passphrase.empty' });
    Object.assign(f.state, { passphrase: 'a', confirmation: 'b' });
    await f.confirmPassphrase();
    expect(f.state.error).toEqual({ key: 'sync.pairing.passphrase.mismatch' });
    expect(calls).toEqual([]);
  });

  it.each([
    ['choose', false, false],
    ['join', false, false],
    ['passphrase', false, true],
    ['join', true, true],
  ] as const)('leaving from %s (back step %s) cancels the join: %s', async (step, back, cancels) => {
    const { flow: f, calls } = flow({
      sync_cancel_join: () => {
        throw 'nothing to cancel';
      },
    });
    f.state.step = step;
    await f.leave(back);
    expect(calls.some((c) => c[0] === 'sync_cancel_join')).toBe(cancels);
  });
});
