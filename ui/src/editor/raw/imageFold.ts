// Embedded image data URLs folded to a short placeholder while the raw editor does not have the focus.
import { RangeSetBuilder } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';

const kDataUrl = /data:image\/([A-Za-z0-9.+-]+);base64,([A-Za-z0-9+/=]+)/g;

/** The decoded size of base64 text of `length` characters, written as B, KiB or MiB. */
export function estimatedSize(length: number): string {
  const bytes = Math.round((length * 3) / 4);
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1048576).toFixed(1)} MiB`;
}

export function placeholderText(subtype: string, base64Length: number): string {
  return `[folded image/${subtype} — ${estimatedSize(base64Length)} — click to view raw]`;
}

class FoldedImage extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(other: FoldedImage) {
    return other.text === this.text;
  }
  toDOM() {
    const span = document.createElement('span');
    span.className = 'kvl-raw-folded-image';
    span.textContent = this.text;
    return span;
  }
  ignoreEvent() {
    return false;
  }
}

function build(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  if (view.hasFocus) return builder.finish();
  const text = view.state.doc.toString();
  for (const match of text.matchAll(kDataUrl)) {
    const from = match.index;
    const widget = new FoldedImage(placeholderText(match[1], match[2].length));
    builder.add(from, from + match[0].length, Decoration.replace({ widget }));
  }
  return builder.finish();
}

export const imageFold = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = build(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.focusChanged) this.decorations = build(update.view);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
