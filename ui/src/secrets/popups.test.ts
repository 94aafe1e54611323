import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, type App, type Component } from 'vue';
import { i18n } from '../frame/i18n';
import SecretFormPopover from './SecretFormPopover.vue';
import SecretRevealPopup from './SecretRevealPopup.vue';

// Every KeePass command waits until the test answers it; the clipboard commands answer at once.
interface Pending {
  name: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}
let pending: Pending[] = [];
let calls: { name: string; args: Record<string, unknown> }[] = [];
let app: App | null = null;
let host: HTMLElement;

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector);
async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await Promise.resolve();
    await nextTick();
  }
}
async function answer(name: string, value: unknown): Promise<void> {
  const at = pending.findIndex((p) => p.name === name);
  expect(at, `no ${name} waiting`).toBeGreaterThanOrEqual(0);
  pending.splice(at, 1)[0].resolve(value);
  await settle();
}
async function type(selector: string, value: string): Promise<void> {
  const input = $<HTMLInputElement>(selector)!;
  input.value = value;
  input.dispatchEvent(new Event(input.tagName === 'SELECT' ? 'change' : 'input'));
  await settle();
}
async function press(selector: string): Promise<void> {
  $(selector)!.click();
  await settle();
}
async function useCredential(credential: string): Promise<void> {
  await type('[data-test="secret-gate-input"]', ` ${credential} `);
  await press('[data-test="secret-gate-use"]');
  expect(pending.at(-1)?.args).toEqual({ existing: credential });
  await answer('keepass_authenticate', { credential, freshlyPaired: false });
}

function show(component: Component, props: Record<string, unknown>): void {
  app = createApp({ render: () => h(component, props) });
  app.use(i18n);
  app.mount(host);
}

beforeEach(() => {
  pending = [];
  calls = [];
  window.__KVL__ = {
    invoke: (name, args) => {
      calls.push({ name, args });
      if (name.includes('clipboard') || name === 'log_frontend') return Promise.resolve(null);
      return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
    },
    listen: () => Promise.reject('none'),
  };
  // The test page lays nothing out: no element stands under the anchor.
  document.elementsFromPoint = () => [];
  const popups = document.createElement('div');
  popups.id = 'kvl-popups';
  host = document.createElement('div');
  document.body.append(popups, host);
});

afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = '';
  localStorage.clear();
  vi.useRealTimers();
});

describe('SecretFormPopover', () => {
  const anchor = { left: 0, top: 0, width: 0, height: 0 };

  it('saves only after "✓ Found" for the key and field shown, and writes the reference encoded', async () => {
    const confirm = vi.fn();
    show(SecretFormPopover, { visible: true, anchor, initial: null, onConfirm: confirm });
    const save = () => $<HTMLButtonElement>('[data-test="secret-save"]')!;
    await type('[data-test="secret-key"]', 'Personal/Mail');
    await press('[data-test="secret-validate"]');
    await useCredential('fake-1:key');
    expect(pending.at(-1)).toMatchObject({ name: 'validate_secret', args: { credential: 'fake-1:key', entry: 'Personal/Mail', field: 'password' } });
    await answer('validate_secret', true);
    expect($('[data-test="secret-outcome"]')!.textContent).toBe('✓ Found');
    expect(save().disabled).toBe(false);
    await type('[data-test="secret-field"]', 'login');
    expect(save().disabled).toBe(true);
    await type('[data-test="secret-field"]', 'password');
    expect(save().disabled).toBe(true);
    await press('[data-test="secret-validate"]');
    await useCredential('fake-1:key');
    await answer('validate_secret', true);
    await press('[data-test="secret-save"]');
    expect(confirm).toHaveBeenCalledWith({ provider: 'keepasshttp', vault: 'KeePass', entry: 'Personal/Mail', field: 'password' });
    expect(JSON.stringify({ ...localStorage })).not.toContain('fake-1');
  });

  it('"Cancel wait" drops the late answer and keeps the form open', async () => {
    const cancel = vi.fn();
    show(SecretFormPopover, { visible: true, anchor, initial: { entry: 'Bank', field: 'otp' }, onCancel: cancel });
    expect($<HTMLSelectElement>('[data-test="secret-field"]')!.value).toBe('otp');
    await press('[data-test="secret-validate"]');
    await useCredential('fake-1:key');
    expect($('[data-test="secret-cancel"]')!.textContent).toBe('Cancel wait');
    await press('[data-test="secret-cancel"]');
    await answer('validate_secret', true);
    expect($('[data-test="secret-outcome"]')).toBeNull();
    expect($<HTMLButtonElement>('[data-test="secret-save"]')!.disabled).toBe(true);
    expect(cancel).not.toHaveBeenCalled();
    await press('[data-test="secret-cancel"]');
    expect(cancel).toHaveBeenCalledOnce();
  });

  it('shows a failed pairing in place, without reporting it', async () => {
    show(SecretFormPopover, { visible: true, anchor, initial: { entry: 'Bank', field: 'login' } });
    await press('[data-test="secret-validate"]');
    await press('[data-test="secret-gate-pair"]');
    expect($('[data-test="secret-gate-busy"]')!.textContent).toBe('⏳ Waiting for KeePass\'s approval…');
    pending.pop()!.reject('KeePass rejected this credential');
    await settle();
    expect($('[data-test="secret-gate-error"]')!.textContent).toBe('✗ KeePass rejected this credential');
    expect(calls.map((c) => c.name)).not.toContain('log_frontend');
  });
});

describe('SecretRevealPopup', () => {
  const markdown = 'a @secret[entry=A;field=password] b @secret[entry=A;field=password] c @secret[entry=B;field=login]';

  it('resolves each pair once, counts down from 20 and clears the clipboard when it closes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const close = vi.fn();
    show(SecretRevealPopup, { visible: true, x: 10, y: 10, markdown, onClose: close });
    expect($<HTMLButtonElement>('[data-test="secret-copy"]')!.disabled).toBe(true);
    await useCredential('fake-1:key');
    expect(pending.at(-1)!.args).toEqual({ credential: 'fake-1:key', refs: [{ entry: 'A', field: 'password' }, { entry: 'B', field: 'login' }] });
    await answer('resolve_secrets', [
      { entry: 'A', field: 'password', value: 'pw', error: null },
      { entry: 'B', field: 'login', value: null, error: 'Field "login" not found on entry "B"' },
    ]);
    expect($<HTMLTextAreaElement>('[data-test="secret-text"]')!.value).toBe('a pw b pw c [secret unavailable: B/login]');
    expect($('[data-test="secret-countdown"]')!.textContent).toBe('closes in 20s');
    await press('[data-test="secret-copy"]');
    expect(calls.at(-1)).toEqual({ name: 'write_secret_to_clipboard', args: { text: 'a pw b pw c [secret unavailable: B/login]' } });
    vi.advanceTimersByTime(19000);
    await settle();
    expect($('[data-test="secret-countdown"]')!.textContent).toBe('closes in 1s');
    expect(close).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    await settle();
    expect(close).toHaveBeenCalledOnce();
    expect(calls.filter((c) => c.name === 'clear_secret_clipboard')).toHaveLength(1);
  });

  it('ignores an answer that arrives after closing, and clears when it is removed', async () => {
    const close = vi.fn();
    show(SecretRevealPopup, { visible: true, x: 10, y: 10, markdown, onClose: close });
    await useCredential('fake-1:key');
    await press('[data-test="secret-close"]');
    expect(close).toHaveBeenCalledOnce();
    await answer('resolve_secrets', [{ entry: 'A', field: 'password', value: 'pw', error: null }]);
    expect($('[data-test="secret-text"]')).toBeNull();
    app!.unmount();
    app = null;
    expect(calls.filter((c) => c.name === 'clear_secret_clipboard')).toHaveLength(1);
  });

  it('shows a failed resolve without a countdown, Copy staying disabled', async () => {
    show(SecretRevealPopup, { visible: true, x: 10, y: 10, markdown });
    await useCredential('fake-1:key');
    pending.pop()!.reject('Malformed KeePass credential');
    await settle();
    expect($('[data-test="secret-reveal-error"]')!.textContent).toBe('✗ Malformed KeePass credential');
    expect($('[data-test="secret-countdown"]')).toBeNull();
    expect($<HTMLButtonElement>('[data-test="secret-copy"]')!.disabled).toBe(true);
    app!.unmount();
    app = null;
    expect(calls.filter((c) => c.name === 'clear_secret_clipboard')).toHaveLength(1);
  });
});
