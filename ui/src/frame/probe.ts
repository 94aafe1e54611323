// A probe for the end-to-end tests, loaded only while the page is under automation: it opens popups of a given size
// at a given rectangle, so that placement, stacking and closing can be observed in the real web view.
import { createApp, defineComponent, h, reactive } from 'vue';
import AnchoredPopup from './AnchoredPopup.vue';
import type { Rect } from './placement';
import type { CloseReason } from './popups';

interface ProbePopup {
  name: string;
  anchor: Rect | null;
  height: number;
  nested: boolean;
  visible: boolean;
}

const popups: ProbePopup[] = reactive([]);
const closed: { name: string; reason: CloseReason }[] = reactive([]);

const ProbeView = defineComponent(() => () =>
  popups.map((p) =>
    h(
      AnchoredPopup,
      {
        key: p.name,
        visible: p.visible,
        anchor: p.anchor,
        nested: p.nested,
        onClose: (reason: CloseReason) => {
          p.visible = false;
          closed.push({ name: p.name, reason });
        },
      },
      () => h('div', { 'data-probe': p.name, style: { height: `${p.height}px`, width: '120px' } }),
    ),
  ),
);

export function installProbe(): void {
  const host = document.createElement('div');
  document.body.appendChild(host);
  createApp(ProbeView).mount(host);
  Object.defineProperty(window, '__kvlProbe', {
    value: Object.freeze({
      popup(name: string, anchor: Rect | null, height: number, nested = false) {
        popups.push({ name, anchor, height, nested, visible: true });
      },
      closed: () => closed.map((c) => ({ ...c })),
      open: () => popups.filter((p) => p.visible).map((p) => p.name),
    }),
  });
}
