// The pairing panel's steps: choose, then either hold (offer a code and wait for the other device) or join (enter
// the other device's address and code, by hand, from its link or from its QR code), and for an encrypted vault the
// passphrase for this device's copy. Nothing is joined by reading a link or a code; only "Join" joins.
import { reactive } from 'vue';
import type { Unlisten } from '../frame/ipc';
import { errorText } from '../frame/ipc';
import { peerNameOf, type JoinOutcome, type Message, type PairedEvent, type PairingOffer, type ParsedInvite } from './records';
import type { SyncPort } from './store';

export const kDeviceNameKey = 'kvl.sync.deviceName';
export const kCountdownTickMs = 1000;

export type PairingStep = 'choose' | 'hold' | 'join' | 'passphrase';

export interface PairingOutputs {
  paired(name: string): void;
  joined(outcome: JoinOutcome): void;
}

export function storedDeviceName(): string {
  try {
    return localStorage.getItem(kDeviceNameKey) ?? '';
  } catch {
    return '';
  }
}

function storeDeviceName(name: string): void {
  try {
    localStorage.setItem(kDeviceNameKey, name);
  } catch {
    // A name that is not remembered is typed again next time.
  }
}

export class PairingFlow {
  readonly state = reactive({
    step: 'choose' as PairingStep,
    name: storedDeviceName(),
    // A backend text shown as it is, or a message of the panel's own.
    error: '' as string | Message,
    busy: false,
    offer: null as PairingOffer | null,
    secondsLeft: 0,
    link: '',
    address: '',
    code: '',
    scanning: false,
    peer: '',
    passphrase: '',
    confirmation: '',
    anyway: false,
  });
  private countdown: ReturnType<typeof setInterval> | null = null;
  private unlistenPaired: Promise<Unlisten> | null = null;
  private lastSent: string | null = null;
  private closed = false;

  constructor(
    private readonly port: SyncPort,
    private readonly outputs: PairingOutputs,
  ) {}

  get trimmedName(): string {
    return this.state.name.trim();
  }

  get canJoin(): boolean {
    const s = this.state;
    return !s.busy && this.trimmedName !== '' && s.address.trim() !== '' && s.code.trim() !== '';
  }

  async hold(): Promise<void> {
    const s = this.state;
    s.step = 'hold';
    s.error = '';
    storeDeviceName(this.trimmedName);
    this.unlistenPaired ??= this.port
      .listen<PairedEvent>('sync://paired', (e) => this.onPaired(e.payload))
      .catch((e) => {
        s.error = errorText(e);
        return async () => {};
      });
    try {
      await this.port.invoke('sync_set_listening', { on: true });
      const offer = await this.port.invoke<PairingOffer>('sync_start_pairing', { deviceName: this.trimmedName });
      if (this.closed) return;
      s.offer = offer;
      this.startCountdown(offer.expiresInSecs);
    } catch (e) {
      s.error = errorText(e);
    }
  }

  chooseJoin(): void {
    this.state.step = 'join';
  }

  async readLink(): Promise<void> {
    const s = this.state;
    s.error = '';
    try {
      const invite = await this.port.invoke<ParsedInvite>('sync_read_link', { link: s.link });
      s.address = invite.address;
      s.code = invite.code;
    } catch (e) {
      s.error = errorText(e);
    }
  }

  // A text the camera read: a link fills the fields and ends the scan; anything else is ignored.
  async scanned(text: string): Promise<void> {
    const s = this.state;
    if (!s.scanning) return;
    let invite: ParsedInvite;
    try {
      invite = await this.port.invoke<ParsedInvite>('sync_read_link', { link: text });
    } catch {
      return;
    }
    s.address = invite.address;
    s.code = invite.code;
    s.link = text;
    s.scanning = false;
    s.error = '';
  }

  async join(): Promise<void> {
    const s = this.state;
    if (!this.canJoin) return;
    s.busy = true;
    s.error = '';
    storeDeviceName(this.trimmedName);
    try {
      await this.port.invoke('sync_set_listening', { on: true });
      const outcome = await this.port.invoke<JoinOutcome>('sync_join', {
        address: s.address.trim(),
        code: s.code.trim(),
        deviceName: this.trimmedName,
      });
      this.outputs.joined(outcome);
    } catch (e) {
      const text = errorText(e);
      if (text.includes('ENCRYPTED')) {
        s.peer = peerNameOf(text, 'ENCRYPTED');
        s.step = 'passphrase';
      } else {
        s.error = text;
      }
    } finally {
      s.busy = false;
    }
  }

  async confirmPassphrase(): Promise<void> {
    const s = this.state;
    if (s.busy) return;
    if (s.passphrase === '') {
      s.error = { key: 'sync.pairing.passphrase.empty' };
      return;
    }
    if (s.passphrase !== s.confirmation) {
      s.error = { key: 'sync.pairing.passphrase.mismatch' };
      return;
    }
    if (s.anyway && s.passphrase !== this.lastSent) s.anyway = false;
    this.lastSent = s.passphrase;
    s.busy = true;
    s.error = '';
    try {
      const outcome = await this.port.invoke<JoinOutcome>('sync_finish_join', {
        passphrase: s.passphrase,
        anyway: s.anyway,
      });
      this.outputs.joined(outcome);
    } catch (e) {
      const text = errorText(e);
      if (text.includes('PASSPHRASE_MISMATCH')) {
        s.anyway = true;
        s.error = '';
      } else {
        s.error = text;
      }
    } finally {
      s.busy = false;
    }
  }

  // Leaving by "Cancel" or "✕" cancels a join waiting for its passphrase; a back step always cancels.
  async leave(byBackStep: boolean): Promise<void> {
    if (byBackStep || this.state.step === 'passphrase') {
      await this.port.invoke('sync_cancel_join').catch(() => {});
    }
    this.close();
  }

  close(): void {
    this.closed = true;
    this.stopCountdown();
    const unlisten = this.unlistenPaired;
    this.unlistenPaired = null;
    unlisten?.then((stop) => stop()).catch(() => {});
  }

  private onPaired(event: PairedEvent): void {
    this.stopCountdown();
    if ('error' in event) {
      this.state.error = event.error;
      this.state.offer = null;
    } else {
      this.outputs.paired(event.paired);
    }
  }

  private startCountdown(seconds: number): void {
    this.stopCountdown();
    this.state.secondsLeft = Math.max(0, seconds);
    if (this.state.secondsLeft === 0) return;
    this.countdown = setInterval(() => {
      this.state.secondsLeft = Math.max(0, this.state.secondsLeft - 1);
      if (this.state.secondsLeft === 0) this.stopCountdown();
    }, kCountdownTickMs);
  }

  private stopCountdown(): void {
    if (this.countdown !== null) clearInterval(this.countdown);
    this.countdown = null;
  }
}
