// Toasts: error reports and notices, the newest three at a time.
import { reactive } from 'vue';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  context: string;
  message: string;
  kind: 'error' | 'info';
  action?: ToastAction;
}

export const kMaxToasts = 3;
export const kToastMs = 8000;
export const kToastWithActionMs = 16000;

export const toasts: Toast[] = reactive([]);
let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export function dismissToast(id: number): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
  const at = toasts.findIndex((t) => t.id === id);
  if (at >= 0) toasts.splice(at, 1);
}

export function pushToast(toast: Omit<Toast, 'id'>): number {
  const id = nextId++;
  toasts.push({ ...toast, id });
  while (toasts.length > kMaxToasts) dismissToast(toasts[0].id);
  timers.set(id, setTimeout(() => dismissToast(id), toast.action ? kToastWithActionMs : kToastMs));
  return id;
}

// An info toast; notices are not logged.
export function notice(context: string, message: string, action?: ToastAction): void {
  pushToast({ context, message, kind: 'info', action });
}

export function runToastAction(toast: Toast): void {
  dismissToast(toast.id);
  toast.action?.run();
}
