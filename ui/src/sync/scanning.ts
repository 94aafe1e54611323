// When the camera view decodes a frame: at most once per interval, and only once the video has a current frame.

export const kDecodeIntervalMs = 200;
// HTMLMediaElement.HAVE_CURRENT_DATA: a frame to draw. A live camera stream in WebKitGTK may never report more
// (HAVE_ENOUGH_DATA needs buffered media ahead), so waiting for that would never decode anything.
const kHaveCurrentData = 2;

export function readyToDecode(now: number, lastDecode: number, readyState: number): boolean {
  return readyState >= kHaveCurrentData && now - lastDecode >= kDecodeIntervalMs;
}
