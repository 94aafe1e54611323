// Images in the rich editor: stored blobs shown through the blob cache, and image files pasted or dropped, each
// prepared, stored with `save_image_blob` and inserted in order as an image paragraph.
import { imageSchema } from '@milkdown/kit/preset/commonmark';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose, $view } from '@milkdown/kit/utils';
import { t } from '../../frame/i18n';
import { invoke } from '../../frame/ipc';
import { displaySource, kBlobPrefix } from '../images/blobCache';
import { readImageAlt, writeImageAlt } from '../images/imageAlt';
import { prepareImage } from '../images/prepare';

// An image block: the picture at its scale and alignment, a resize handle, and its tools (align, caption). Every
// change is written back into the image's alt text and title.
export const imageView = $view(imageSchema.node, () => (initial, view, getPos) => {
  let node = initial;
  const wrap = document.createElement('span');
  wrap.className = 'kvl-image-block';
  wrap.contentEditable = 'false';
  const img = document.createElement('img');
  img.className = 'kvl-image';
  const handle = document.createElement('span');
  handle.className = 'kvl-image-resize';
  const tools = document.createElement('span');
  tools.className = 'kvl-image-tools';
  const caption = document.createElement('input');
  caption.className = 'kvl-image-caption';
  caption.placeholder = t('editor.image.captionField');
  caption.setAttribute('aria-label', t('editor.image.captionField'));
  caption.hidden = true;
  wrap.append(img, handle, tools, caption);

  const write = (attrs: Record<string, unknown>) => {
    const pos = typeof getPos === 'function' ? getPos() : undefined;
    if (pos === undefined || !view.editable) return;
    view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, ...attrs }));
  };
  const tool = (label: string, text: string, run: () => void) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.title = label;
    button.setAttribute('aria-label', label);
    button.textContent = text;
    button.addEventListener('mousedown', (e) => {
      e.preventDefault();
      run();
    });
    tools.append(button);
  };
  for (const [align, label, text] of [
    ['left', t('editor.image.alignLeft'), '⇤'],
    ['center', t('editor.image.alignCenter'), '↔'],
    ['right', t('editor.image.alignRight'), '⇥'],
  ] as const) {
    tool(label, text, () => write({ alt: writeImageAlt(readImageAlt(String(node.attrs.alt ?? '')).scale, align) }));
  }
  tool(t('editor.image.caption'), '✎', () => {
    caption.hidden = !caption.hidden;
    if (!caption.hidden) caption.focus();
  });
  caption.addEventListener('blur', () => {
    if (caption.value !== String(node.attrs.title ?? '')) write({ title: caption.value });
  });

  // The base height is the natural height, or the height at the block's width when the picture is wider.
  const baseHeight = () => {
    if (!img.naturalWidth) return 0;
    const width = wrap.clientWidth || img.naturalWidth;
    return img.naturalWidth <= width ? img.naturalHeight : (img.naturalHeight * width) / img.naturalWidth;
  };
  const showSize = () => {
    const base = baseHeight();
    if (base > 0) img.style.height = `${(base * readImageAlt(String(node.attrs.alt ?? '')).scale).toFixed(2)}px`;
  };
  img.addEventListener('load', showSize);
  handle.addEventListener('mousedown', (e) => {
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = img.getBoundingClientRect().height;
    const move = (m: MouseEvent) => {
      img.style.height = `${Math.max(100, startHeight + m.clientY - startY)}px`;
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      const base = baseHeight();
      const scale = base > 0 ? Math.round((img.getBoundingClientRect().height / base) * 100) / 100 : 0;
      if (scale > 0) write({ alt: writeImageAlt(scale, readImageAlt(String(node.attrs.alt ?? '')).align) });
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  });

  let shownSource: string | null = null;
  const render = () => {
    const { scale, align } = readImageAlt(String(node.attrs.alt ?? ''));
    wrap.dataset.align = align;
    img.dataset.scale = scale.toFixed(2);
    caption.value = String(node.attrs.title ?? '');
    if (node.attrs.title) img.title = String(node.attrs.title);
    else img.removeAttribute('title');
    const source = String(node.attrs.src ?? '');
    if (source === shownSource) {
      showSize();
      return;
    }
    shownSource = source;
    const shown = displaySource(source);
    if (typeof shown === 'string') {
      img.src = shown;
      return;
    }
    img.dataset.pending = 'true';
    shown.then(
      (url) => {
        delete img.dataset.pending;
        if (shownSource === source) img.src = url;
      },
      (e) => {
        delete img.dataset.pending;
        img.dataset.failed = 'true';
        console.error('Failed to resolve image blob:', e);
      },
    );
  };
  render();
  return {
    dom: wrap,
    update(next) {
      if (next.type !== node.type) return false;
      node = next;
      render();
      return true;
    },
    stopEvent: (e) => e.target instanceof HTMLInputElement || (e.target as Element | null)?.closest?.('.kvl-image-tools, .kvl-image-resize') !== null,
    ignoreMutation: () => true,
  };
});

async function storeImages(view: EditorView, noteId: string, files: File[], at: number): Promise<void> {
  let pos = at;
  for (const file of files) {
    let id: string;
    try {
      const prepared = await prepareImage(file);
      id = await invoke<string>('save_image_blob', { noteId, ...prepared });
    } catch (e) {
      console.error('Failed to save pasted image:', e);
      continue;
    }
    const { schema } = view.state;
    const image = schema.nodes.image.create({ src: `${kBlobPrefix}${id}`, alt: writeImageAlt(1, 'center'), title: '' });
    const paragraph = schema.nodes.paragraph.create(null, image);
    const insertAt = Math.min(pos, view.state.doc.content.size);
    const $pos = view.state.doc.resolve(insertAt);
    const blockEnd = $pos.depth > 0 ? $pos.after(1) : insertAt;
    view.dispatch(view.state.tr.insert(blockEnd, paragraph));
    pos = blockEnd + paragraph.nodeSize;
  }
}

const imageFiles = (list: FileList | null | undefined) => [...(list ?? [])].filter((f) => f.type.startsWith('image/'));

export function imageDrops(noteId: () => string) {
  return $prose(
    () =>
      new Plugin({
        key: new PluginKey('kvl-image-drops'),
        props: {
          handlePaste(view, event) {
            const files = imageFiles(event.clipboardData?.files);
            if (files.length === 0 || !view.editable) return false;
            event.preventDefault();
            void storeImages(view, noteId(), files, view.state.selection.from);
            return true;
          },
          handleDrop(view, event) {
            const files = imageFiles(event.dataTransfer?.files);
            if (files.length === 0 || !view.editable) return false;
            event.preventDefault();
            const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos ?? view.state.selection.from;
            void storeImages(view, noteId(), files, at);
            return true;
          },
        },
      }),
  );
}
