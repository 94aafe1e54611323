// The open popups, newest last: Escape and outside presses go from the top down.
//
// Escape takes the topmost popup that is not a "card"; it closes when its Escape is enabled. A key press from inside
// the rich editor closes it one turn later, so that the editor sees the key first. An outside press walks from the
// top down and closes every popup it passes, stopping at the first that holds the pointer (or whose anchor or extra
// inside elements do), that ignores outside presses, or that keeps them because its content changed.
import { reactive } from 'vue';

export type PopupKind = 'menu' | 'form' | 'card';
export type OutsideMode = 'close' | 'unchanged' | 'ignore';
export type CloseReason = 'escape' | 'outside' | 'back';

export interface OpenPopup {
  id: number;
  kind: PopupKind;
  nested: boolean;
  outside: () => OutsideMode;
  escape: () => boolean;
  changed: () => boolean;
  contains: (target: Node) => boolean;
  close: (reason: CloseReason) => void;
}

const open: OpenPopup[] = reactive([]);
let nextId = 1;
let installed = false;

export function newPopupId(): number {
  return nextId++;
}

// The stacking order of a popup: its place among the popups that are not nested, plus 1; a nested one goes above.
export function stackOrder(id: number): number {
  const stacked = open.filter((p) => !p.nested);
  const at = stacked.findIndex((p) => p.id === id);
  return at >= 0 ? at + 1 : stacked.length + 1;
}

export function registerPopup(popup: OpenPopup): void {
  install();
  if (!open.some((p) => p.id === popup.id)) open.push(popup);
}

export function unregisterPopup(id: number): void {
  const at = open.findIndex((p) => p.id === id);
  if (at >= 0) open.splice(at, 1);
}

export function isOpen(id: number): boolean {
  return open.some((p) => p.id === id);
}

function fromRichEditor(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('.ProseMirror') !== null;
}

function onKeyDown(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.isComposing) return;
  const top = [...open].reverse().find((p) => p.kind !== 'card');
  if (!top || !top.escape()) return;
  if (fromRichEditor(e.target)) {
    setTimeout(() => {
      if (isOpen(top.id) && top.escape()) top.close('escape');
    }, 0);
    return;
  }
  e.preventDefault();
  e.stopPropagation();
  top.close('escape');
}

function onPointerDown(e: PointerEvent): void {
  const target = e.target;
  if (!(target instanceof Node)) return;
  const passed: OpenPopup[] = [];
  for (const popup of [...open].reverse()) {
    const mode = popup.outside();
    if (popup.contains(target) || mode === 'ignore' || (mode === 'unchanged' && popup.changed())) break;
    passed.push(popup);
  }
  for (const popup of passed) popup.close('outside');
}

function install(): void {
  if (installed) return;
  installed = true;
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('pointerdown', onPointerDown, true);
}
