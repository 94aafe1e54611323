// Stored images for display: blob id → the pending or finished answer of `get_image_blob`, kept while the page runs.
import { invoke } from '../../frame/ipc';

export const kBlobPrefix = 'kvl-blob:';

interface ImageBlob {
  bytesBase64: string;
  mime: string;
}

const cache = new Map<string, Promise<string>>();

/** The displayable address of an image source: stored blobs become data URLs, anything else stays as it is. */
export function displaySource(source: string): Promise<string> | string {
  if (!source.startsWith(kBlobPrefix)) return source;
  const id = source.slice(kBlobPrefix.length);
  let pending = cache.get(id);
  if (!pending) {
    pending = invoke<ImageBlob>('get_image_blob', { id }).then((b) => `data:${b.mime};base64,${b.bytesBase64}`);
    cache.set(id, pending);
  }
  return pending;
}
