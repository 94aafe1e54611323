// Pasting an image from the clipboard through the editor's context menu: the first clipboard item that offers a
// GIF, PNG, JPEG or WebP image (in that order of preference), prepared like a dropped file, then stored as a blob
// (the default) or embedded as a data URL.
import { invoke } from '../../frame/ipc';
import { kBlobPrefix } from './blobCache';
import { prepareImage, preferredImageType } from './prepare';

export type PasteImageMode = 'blob' | 'embedded';

/** The image source to insert, or null when the clipboard holds no image. */
export async function imageFromClipboard(noteId: string, mode: PasteImageMode): Promise<string | null> {
  const items = await navigator.clipboard.read();
  for (const item of items) {
    const type = preferredImageType(item.types);
    if (!type) continue;
    const prepared = await prepareImage(await item.getType(type));
    if (mode === 'embedded') return `data:${prepared.mime};base64,${prepared.bytesBase64}`;
    const id = await invoke<string>('save_image_blob', { noteId, ...prepared });
    return `${kBlobPrefix}${id}`;
  }
  return null;
}
