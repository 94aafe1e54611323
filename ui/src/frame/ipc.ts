// The page's command bridge to the backend and the shell.
//
// The shell installs `window.__KVL__` before any page script runs. `invoke` resolves with the command's JSON result
// or rejects with the backend's error text exactly as sent (a plain string, so `e === "CANCELLED"` works).
// Built-in shell commands are named "plugin:NAME|CMD"; the program's own commands by their plain name.

export type EventHandler<T> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => Promise<void>;

interface Channel {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler<unknown>): Promise<Unlisten>;
}

declare global {
  interface Window {
    __KVL__?: Channel;
    // Set to an array by an end-to-end test that wants to see the commands the page sends from then on.
    __kvlRecordedCommands?: { name: string; args: Record<string, unknown> }[];
  }
}

const kNoChannel = 'The command channel is not available';

function channel(): Channel | undefined {
  return window.__KVL__;
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const c = channel();
  if (!c) return Promise.reject(kNoChannel);
  if (navigator.webdriver && Array.isArray(window.__kvlRecordedCommands)) window.__kvlRecordedCommands.push({ name, args });
  return c.invoke(name, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const c = channel();
  if (!c) return Promise.reject(kNoChannel);
  return c.listen(event, handler as EventHandler<unknown>);
}

// Error texts reach the page as strings; anything else is turned into its text.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Codes the backend puts at the start of an error text, alone or followed by ":" and details.
export type ErrorCode = 'ENCRYPTED' | 'VAULT_NAME_CONFLICT' | 'PASSPHRASE_MISMATCH';

export function hasErrorCode(e: unknown, code: ErrorCode): boolean {
  const text = errorText(e);
  return text === code || text.startsWith(`${code}:`);
}

// A closed file or folder picker: nothing is shown for it.
export function isCancelled(e: unknown): boolean {
  return e === 'CANCELLED';
}

// The shell's window title; a failure is of no consequence to the page.
export function setWindowTitle(title: string): void {
  invoke('plugin:window|set_title', { title }).catch(() => {});
}
