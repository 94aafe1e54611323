// Which of the page's modal dialogs and side panels is open. Each open one is a layer of the back navigation, so
// the platform's back step closes it; switching the vault closes the history panel and the deleted-notes dialog.
import { ref, watch, type Ref } from 'vue';
import { backNavigation, type Layer } from '../frame/backNav';
import { onVaultChange } from '../frame/vault';

export type PageDialog = 'settings' | 'maintenance' | 'deleted';
export type SidePanel = 'history' | 'appearance' | 'help';

export const openDialog = ref<PageDialog | null>(null);
export const sidePanel = ref<SidePanel | null>(null);

export function showDialog(dialog: PageDialog): void {
  openDialog.value = dialog;
}

export function toggleDialog(dialog: PageDialog): void {
  openDialog.value = openDialog.value === dialog ? null : dialog;
}

export function toggleSidePanel(panel: SidePanel): void {
  sidePanel.value = sidePanel.value === panel ? null : panel;
}

onVaultChange(() => {
  if (openDialog.value === 'deleted') openDialog.value = null;
  if (sidePanel.value === 'history') sidePanel.value = null;
});

// Keeps one back-navigation layer for as long as `open` holds a value.
function followLayer<T>(open: Ref<T | null>): void {
  let layer: Layer | null = null;
  watch(open, (now) => {
    if (now !== null && !layer?.open) {
      layer = backNavigation().openLayer(() => {
        layer = null;
        open.value = null;
      });
    } else if (now === null && layer) {
      backNavigation().dropLayer(layer);
      layer = null;
    }
  });
}

let following = false;
export function followDialogLayers(): void {
  if (following) return;
  following = true;
  followLayer(openDialog);
  followLayer(sidePanel);
}
