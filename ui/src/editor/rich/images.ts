// Images in the rich editor: stored blobs shown through the blob cache, and image files pasted or dropped, each
// prepared, stored with `save_image_blob` and inserted in order as an image paragraph.
import { imageSchema } from '@milkdown/kit/preset/commonmark';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose, $view } from '@milkdown/kit/utils';
import { invoke } from '../../frame/ipc';
import { displaySource, kBlobPrefix } from '../images/blobCache';
import { readImageAlt, writeImageAlt } from '../images/imageAlt';
import { prepareImage } from '../images/prepare';

export const imageView = $view(imageSchema.node, () => (node) => {
  const img = document.createElement('img');
  const { scale, align } = readImageAlt(String(node.attrs.alt ?? ''));
  img.className = 'kvl-image';
  img.dataset.align = align;
  img.dataset.scale = scale.toFixed(2);
  if (node.attrs.title) img.title = String(node.attrs.title);
  const source = String(node.attrs.src ?? '');
  const shown = displaySource(source);
  if (typeof shown === 'string') img.src = shown;
  else {
    img.dataset.pending = 'true';
    shown.then(
      (url) => {
        delete img.dataset.pending;
        img.src = url;
      },
      (e) => {
        delete img.dataset.pending;
        img.dataset.failed = 'true';
        console.error('Failed to resolve image blob:', e);
      },
    );
  }
  return { dom: img, ignoreMutation: () => true };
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
