// Keeping the scroll position through an update is left to the browser. Where the engine has no scroll anchoring
// (WebKit), ProseMirror emulates it on every update that moves the selection: it probes the top of the view with
// hit tests and measures before and after the change, which forces layout of the whole document twice per keystroke
// (most of a keystroke's time in a long note). ProseMirror skips the emulation once the editor's style object names
// an anchoring value, so the editor names one, again after each update in case the engine made a new style object.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

function nameAnchoring(view: EditorView): void {
  const style = view.dom.style as CSSStyleDeclaration & { overflowAnchor?: string };
  if (style.overflowAnchor == null) style.overflowAnchor = 'auto';
}

export const browserAnchoring = new Plugin({
  key: new PluginKey('kvl-anchoring'),
  view(view) {
    nameAnchoring(view);
    return { update: nameAnchoring };
  },
});
