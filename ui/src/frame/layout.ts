// The two layouts: a wide window ("(min-width: 768px)") follows the setting, a narrow one is always focused.
import { computed, ref } from 'vue';
import { settings } from './settings';

export const kWideQuery = '(min-width: 768px)';
export const wide = ref(true);

export function startWidthQuery(): void {
  const query = window.matchMedia(kWideQuery);
  wide.value = query.matches;
  query.addEventListener('change', (e) => (wide.value = e.matches));
}

export const layout = computed<'docked' | 'focused'>(() => (wide.value ? settings.desktopLayoutMode : 'focused'));
