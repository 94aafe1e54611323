// Images on their way into a note: a GIF goes in byte for byte; any other image is decoded, scaled down so that its
// longer side is at most 1600 pixels (never up) and written as PNG. Without a drawing surface the file goes in as it is.
export const kMaxImageSide = 1600;

export interface PreparedImage {
  bytesBase64: string;
  mime: string;
}

/** The size an image of `width` × `height` is stored at. */
export function fittedSize(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= kMaxImageSide) return { width, height };
  const scale = kMaxImageSide / longer;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export function base64Of(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

async function unchanged(file: Blob): Promise<PreparedImage> {
  return { bytesBase64: base64Of(new Uint8Array(await file.arrayBuffer())), mime: file.type || 'application/octet-stream' };
}

export async function prepareImage(file: Blob): Promise<PreparedImage> {
  if (file.type === 'image/gif') return unchanged(file);
  if (typeof createImageBitmap !== 'function' || typeof document === 'undefined') return unchanged(file);
  const bitmap = await createImageBitmap(file);
  const size = fittedSize(bitmap.width, bitmap.height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) {
    bitmap.close();
    return unchanged(file);
  }
  context.drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close();
  const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!png) return unchanged(file);
  return { bytesBase64: base64Of(new Uint8Array(await png.arrayBuffer())), mime: 'image/png' };
}

// The clipboard's image kinds in the order they are preferred.
export const kClipboardImageTypes = ['image/gif', 'image/png', 'image/jpeg', 'image/webp'] as const;

/** The preferred image kind among `types`, if any. */
export function preferredImageType(types: readonly string[]): string | null {
  return kClipboardImageTypes.find((t) => types.includes(t)) ?? null;
}
