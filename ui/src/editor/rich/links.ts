// Links in the editor are text: a click never navigates, whether the editor is editable or not. Pointing at a link
// shows its address (and its title, when it has one) in a tooltip under it.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';

const linkOf = (event: Event) => ((event.target as Element | null)?.closest?.('a') ?? null) as HTMLAnchorElement | null;

class LinkTooltip {
  private readonly tip = document.createElement('div');
  private shownFor: HTMLAnchorElement | null = null;

  constructor() {
    this.tip.className = 'kvl-link-tip';
    this.tip.setAttribute('role', 'tooltip');
    this.tip.hidden = true;
    document.body.append(this.tip);
  }

  show(view: EditorView, link: HTMLAnchorElement): void {
    if (!view.dom.contains(link)) return;
    const address = link.getAttribute('href') ?? '';
    if (address === '') return this.hide();
    const title = link.getAttribute('title') ?? '';
    this.tip.textContent = title !== '' && title !== address ? `${title} — ${address}` : address;
    const box = link.getBoundingClientRect();
    this.tip.style.left = `${Math.round(box.left)}px`;
    this.tip.style.top = `${Math.round(box.bottom + 4)}px`;
    this.tip.hidden = false;
    this.shownFor = link;
  }

  hide(): void {
    this.tip.hidden = true;
    this.shownFor = null;
  }

  leaving(link: HTMLAnchorElement | null, to: EventTarget | null): void {
    if (link === this.shownFor && !(to instanceof Node && link?.contains(to))) this.hide();
  }

  destroy(): void {
    this.tip.remove();
  }
}

const tooltips = new WeakMap<EditorView, LinkTooltip>();

export const linksStay = $prose(
  () =>
    new Plugin({
      key: new PluginKey('kvl-links-stay'),
      view(view) {
        const tooltip = new LinkTooltip();
        tooltips.set(view, tooltip);
        return {
          update: (v, prev) => {
            if (v.state.doc !== prev.doc) tooltip.hide();
          },
          destroy: () => tooltip.destroy(),
        };
      },
      props: {
        handleDOMEvents: {
          click(_view, event) {
            if (linkOf(event)) event.preventDefault();
            return false;
          },
          auxclick(_view, event) {
            if (linkOf(event)) event.preventDefault();
            return false;
          },
          mouseover(view, event) {
            const link = linkOf(event);
            if (link) tooltips.get(view)?.show(view, link);
            return false;
          },
          mouseout(view, event) {
            tooltips.get(view)?.leaving(linkOf(event), (event as MouseEvent).relatedTarget);
            return false;
          },
          keydown(view) {
            tooltips.get(view)?.hide();
            return false;
          },
        },
      },
    }),
);
