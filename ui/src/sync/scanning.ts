// When the camera view decodes a frame: at most once per interval, and only once the video has a current frame.

export const kDecodeIntervalMs = 200;
// HTMLMediaElement.HAVE_ENOUGH_DATA
const kHaveEnoughData = 4;

export function readyToDecode(now: number, lastDecode: number, readyState: number): boolean {
  return readyState >= kHaveEnoughData && now - lastDecode >= kDecodeIntervalMs;
}
