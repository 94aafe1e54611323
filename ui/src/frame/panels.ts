// Resizable panels: a width kept within its bounds, read from and stored in local storage.
import { onBeforeUnmount, ref, type Ref } from 'vue';
import { settings } from './settings';

export interface PanelSpec {
  min: number;
  max: number;
  defaultWidth: number | (() => number);
  storageKey: string;
  direction: 'grow-right' | 'grow-left';
  // A share of the window width that the panel may not pass (history: 0.7).
  viewportShare?: number;
}

export const kNotesPanel: PanelSpec = {
  min: 160,
  max: 520,
  defaultWidth: 220,
  storageKey: 'korvaluneNotesPanelWidth',
  direction: 'grow-right',
};
export const kHistoryPanel: PanelSpec = {
  min: 320,
  max: 900,
  defaultWidth: 420,
  storageKey: 'korvaluneHistoryPanelWidth',
  direction: 'grow-left',
  viewportShare: 0.7,
};
const quarterOfWindow = () => Math.round(window.innerWidth / 4);
export const kAppearancePanel: PanelSpec = {
  min: 280,
  max: 720,
  defaultWidth: quarterOfWindow,
  storageKey: 'korvaluneAppearancePanelWidth',
  direction: 'grow-left',
};
export const kHelpPanel: PanelSpec = { ...kAppearancePanel, storageKey: 'korvaluneHelpPanelWidth' };

// The page zoom set from `uiScale`.
export function pageZoom(): number {
  return settings.uiScale > 0 ? settings.uiScale / 100 : 1;
}

export function clampWidth(width: number, spec: PanelSpec, windowWidth: number, zoom: number): number {
  let max = spec.max;
  if (spec.viewportShare !== undefined) max = Math.min(max, (windowWidth * spec.viewportShare) / zoom);
  return Math.max(spec.min, Math.min(max, width));
}

export function storedWidth(stored: string | null, spec: PanelSpec): number {
  const parsed = stored === null ? NaN : parseInt(stored, 10);
  if (Number.isFinite(parsed)) return parsed;
  return typeof spec.defaultWidth === 'function' ? spec.defaultWidth() : spec.defaultWidth;
}

export function useResizablePanel(spec: PanelSpec): { width: Ref<number>; startDrag: (e: MouseEvent) => void } {
  const clamp = (w: number) => clampWidth(w, spec, window.innerWidth, pageZoom());
  const width = ref(clamp(storedWidth(localStorage.getItem(spec.storageKey), spec)));
  const onResize = () => (width.value = clamp(width.value));
  window.addEventListener('resize', onResize);
  let stop: (() => void) | null = null;

  function startDrag(e: MouseEvent): void {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width.value;
    const zoom = pageZoom();
    const sign = spec.direction === 'grow-right' ? 1 : -1;
    const body = document.body.style;
    body.cursor = 'col-resize';
    body.userSelect = 'none';
    const move = (m: MouseEvent) => (width.value = clamp(startWidth + (sign * (m.clientX - startX)) / zoom));
    const up = () => {
      stop?.();
      localStorage.setItem(spec.storageKey, String(Math.round(width.value)));
    };
    stop = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      body.cursor = '';
      body.userSelect = '';
      stop = null;
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  onBeforeUnmount(() => {
    window.removeEventListener('resize', onResize);
    stop?.();
  });
  return { width, startDrag };
}
