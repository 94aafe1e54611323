// The error report of every page part: the console, the backend's log and an error toast.
//
// The log line holds only the caller's context, which must be a fixed text (never a note title, tag name or other
// words of the vault), and the backend's error text; for an error the page itself threw only its kind is logged,
// since its message may carry such words. The console and the toast show the whole message.
import { invoke } from './ipc';
import { pushToast } from './toasts';

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // falls back to the plain text form
  }
  return String(error);
}

// What the log may hold of an error: the backend's own text, or the kind of anything else.
export function loggableError(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.name || 'Error';
  return error === null ? 'null' : typeof error;
}

export interface ReportOptions {
  // False where even the backend's text may quote the user's words (a refused word): only the context is logged.
  logText?: boolean;
}

export function reportError(context: string, error: unknown, options: ReportOptions = {}): void {
  console.error(`[korvalune] ${context}:`, error);
  const message = options.logText === false ? context : `${context}: ${loggableError(error)}`;
  invoke('log_frontend', { level: 'error', message }).catch(() => {});
  pushToast({ context, message: errorMessage(error), kind: 'error' });
}
