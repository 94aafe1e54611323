// Hover cards of chips: shown while the pointer is over the chip or the card, closed 250 ms after it left both;
// entering the card cancels the close.
import type { Component } from 'vue';
import { chipPopups, showChipPopup } from './bridge';

export const kHoverCloseMs = 250;

export interface HoverCard {
  /** Shows `component` (in place of the card shown before), with the card's pointer hooks in its props. */
  show(component: Component, props: Record<string, unknown>): void;
  /** Changes props of the shown card. */
  update(props: Record<string, unknown>): void;
  /** The pointer left the chip or the card. */
  leave(): void;
  /** The pointer is back: the pending close is cancelled. */
  stay(): void;
  hide(): void;
}

export function hoverCard(): HoverCard {
  let close: (() => void) | null = null;
  let shownId: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stay = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const hide = () => {
    stay();
    close?.();
    close = null;
    shownId = null;
  };
  const leave = () => {
    stay();
    timer = setTimeout(hide, kHoverCloseMs);
  };
  return {
    show(component, props) {
      hide();
      close = showChipPopup(component, { ...props, onPointerEnter: stay, onPointerLeave: leave });
      shownId = chipPopups[chipPopups.length - 1]?.id ?? null;
    },
    update(props) {
      const at = chipPopups.findIndex((p) => p.id === shownId);
      if (at >= 0) chipPopups.splice(at, 1, { ...chipPopups[at], props: { ...chipPopups[at].props, ...props } });
    },
    leave,
    stay,
    hide,
  };
}
