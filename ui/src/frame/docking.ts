// Docked popups: with the ribbon menu style on a coarse pointer, a dockable popup sits at the side of the window,
// above the on-screen keyboard.
import { settings, isAndroid } from './settings';

export function shouldDock(): boolean {
  if (settings.menuStyle !== 'ribbon') return false;
  return isAndroid(navigator.userAgent) || window.matchMedia('(pointer: coarse)').matches;
}

export function dockedStyle(): Record<string, string> {
  const viewport = window.visualViewport;
  const viewportHeight = viewport?.height ?? window.innerHeight;
  const keyboard = viewport ? window.innerHeight - viewport.offsetTop - viewport.height : 0;
  const bottom = keyboard > 0 ? `${keyboard + 8}px` : 'calc(env(safe-area-inset-bottom, 0px) + 12px)';
  return {
    position: 'fixed',
    [settings.ribbonSide === 'left' ? 'left' : 'right']: '8px',
    width: `${Math.min(520, window.innerWidth - 16)}px`,
    bottom,
    top: 'auto',
    maxHeight: `${Math.max(160, viewportHeight - 24)}px`,
    overflowY: 'auto',
    visibility: 'visible',
  };
}
