// Confirmation requests: one at a time; a newer request answers the pending one as not confirmed.
import { shallowRef } from 'vue';

export interface ConfirmOptions {
  destructive?: boolean;
  confirmLabel?: string;
  cancelLabel?: string;
  optionLabel?: string;
  optionDefault?: boolean;
}

export interface ConfirmAnswer {
  confirmed: boolean;
  option: boolean;
}

export interface ConfirmRequest extends ConfirmOptions {
  message: string;
  destructive: boolean;
  answer: (a: ConfirmAnswer) => void;
}

export const pendingConfirm = shallowRef<ConfirmRequest | null>(null);

export function confirmWithOption(message: string, options: ConfirmOptions = {}): Promise<ConfirmAnswer> {
  answerConfirm({ confirmed: false, option: false });
  return new Promise((resolve) => {
    const request: ConfirmRequest = {
      ...options,
      message,
      destructive: options.destructive ?? true,
      answer: (a) => {
        if (pendingConfirm.value === request) pendingConfirm.value = null;
        resolve(a);
      },
    };
    pendingConfirm.value = request;
  });
}

export async function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return (await confirmWithOption(message, options)).confirmed;
}

export function answerConfirm(answer: ConfirmAnswer): void {
  pendingConfirm.value?.answer(answer);
}
