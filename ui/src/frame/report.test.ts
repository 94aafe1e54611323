import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hasErrorCode, isCancelled } from './ipc';
import { errorMessage, reportError } from './report';
import { kMaxToasts, toasts } from './toasts';

describe('error codes at the start of a text', () => {
  it.each([
    ['ENCRYPTED', 'ENCRYPTED', true],
    ["ENCRYPTED: Ana's laptop", 'ENCRYPTED', true],
    ['ENCRYPTEDX', 'ENCRYPTED', false],
    ['/home/ana/ENCRYPTED.vault: No such file or directory', 'ENCRYPTED', false],
    ['Could not open NOT_ENCRYPTED: x', 'ENCRYPTED', false],
    ['VAULT_NAME_CONFLICT', 'VAULT_NAME_CONFLICT', true],
    ['A vault named VAULT_NAME_CONFLICT', 'VAULT_NAME_CONFLICT', false],
    ['PASSPHRASE_MISMATCH: the other device uses another passphrase', 'PASSPHRASE_MISMATCH', true],
    ['PASSPHRASE_MISMATCH', 'PASSPHRASE_MISMATCH', true],
  ] as const)('%j has %s: %s', (text, code, expected) => {
    expect(hasErrorCode(text, code)).toBe(expected);
  });

  it('"CANCELLED" counts only as the whole text', () => {
    expect(isCancelled('CANCELLED')).toBe(true);
    expect(isCancelled('CANCELLED: x')).toBe(false);
    expect(isCancelled(new Error('CANCELLED'))).toBe(false);
  });
});

describe('the error report', () => {
  const logged: unknown[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    window.__KVL__ = {
      invoke: (name, args) => {
        logged.push({ name, args });
        return Promise.resolve(null);
      },
      listen: () => Promise.reject('none'),
    };
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    toasts.splice(0);
    logged.splice(0);
  });

  it('logs the backend text and the kind of a thrown error, and shows the full message', () => {
    reportError('Saving failed', 'Note not found');
    reportError('Saving failed', new TypeError('title "Diary of Ana" is bad'));
    expect(logged).toEqual([
      { name: 'log_frontend', args: { level: 'error', message: 'Saving failed: Note not found' } },
      { name: 'log_frontend', args: { level: 'error', message: 'Saving failed: TypeError' } },
    ]);
    expect(toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', 'Note not found'],
      ['error', 'title "Diary of Ana" is bad'],
    ]);
  });

  it('logs only the context where the backend text may quote a word, still showing it', () => {
    reportError('Add to dictionary', '"Teh Corp" is not a single word', { logText: false });
    expect(logged).toEqual([{ name: 'log_frontend', args: { level: 'error', message: 'Add to dictionary' } }]);
    expect(toasts.map((t) => t.message)).toEqual(['"Teh Corp" is not a single word']);
  });

  it('keeps the newest three toasts, each for eight seconds', () => {
    for (let i = 1; i <= 4; i++) reportError('Context', `error ${i}`);
    expect(toasts.map((t) => t.message)).toEqual(['error 2', 'error 3', 'error 4']);
    expect(toasts).toHaveLength(kMaxToasts);
    vi.advanceTimersByTime(7999);
    expect(toasts).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(toasts).toHaveLength(0);
  });

  it.each([
    [new Error('boom'), 'boom'],
    ['text', 'text'],
    [{ a: 1 }, '{"a":1}'],
    [undefined, 'undefined'],
    [42n, '42'],
  ])('the message of %o is %j', (error, message) => {
    expect(errorMessage(error)).toBe(message);
  });
});
