// What one run may ask of the browser, whatever its metadata says: pages held
// at once, viewport and capture sizes, the size of what crosses between the
// tool and its pages, element handles kept and page events waiting to be sent.
// Each bound fails or trims only the run that passes it.
export const MAX_PAGES_PER_RUN = 16;
export const MAX_SIDE_PX = 8192;
export const MAX_DEVICE_SCALE_FACTOR = 4;
// Device pixels of one capture or viewport: 8192 x 8192 (256 MB as RGBA).
export const MAX_DEVICE_PIXELS = MAX_SIDE_PX * MAX_SIDE_PX;
export const MAX_PAGE_MESSAGE_BYTES = 16 * 1024 * 1024;
export const MAX_HANDLES_PER_RUN = 10_000;
export const MAX_QUEUED_EVENTS = 1000;

export class BoundError extends Error {}

function side(value, what) {
  const number = Number(value);
  if (!Number.isFinite(number) || number < 0 || number > MAX_SIDE_PX) {
    throw new BoundError(`${what} must be between 0 and ${MAX_SIDE_PX} px (got ${value})`);
  }
  return number;
}

function scale(value) {
  if (value === undefined || value === null) return 1;
  const number = Number(value);
  if (!Number.isFinite(number) || number <= 0 || number > MAX_DEVICE_SCALE_FACTOR) {
    throw new BoundError(`deviceScaleFactor must be above 0 and at most ${MAX_DEVICE_SCALE_FACTOR} (got ${value})`);
  }
  return number;
}

function devicePixels(width, height, factor, what) {
  if (width * height * factor * factor > MAX_DEVICE_PIXELS) {
    throw new BoundError(
      `${what} of ${width} x ${height} px at scale ${factor} is over ${MAX_DEVICE_PIXELS} device pixels`,
    );
  }
}

export function checkViewport(viewport) {
  const width = side(viewport?.width, 'viewport width');
  const height = side(viewport?.height, 'viewport height');
  devicePixels(width, height, scale(viewport?.deviceScaleFactor), 'a viewport');
}

// clip: the screenshot's clip; pageSize: { width, height } of a full-page capture.
export function checkCapture({ clip, pageSize, deviceScaleFactor }) {
  const factor = scale(deviceScaleFactor);
  if (clip) {
    const width = side(clip.width, 'clip width');
    const height = side(clip.height, 'clip height');
    devicePixels(width, height, factor * scale(clip.scale), 'a clip');
  }
  if (pageSize) {
    side(pageSize.width, "a full-page capture's width (use clip for a part)");
    side(pageSize.height, "a full-page capture's height (use clip for a part)");
    devicePixels(pageSize.width, pageSize.height, factor, 'a full-page capture');
  }
}

// The JSON size of what goes to or comes from a page.
export function checkMessageSize(value, what) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    throw new BoundError(`${what} is too large (the limit is ${MAX_PAGE_MESSAGE_BYTES} bytes of JSON)`);
  }
  const size = text === undefined ? 0 : Buffer.byteLength(text);
  if (size > MAX_PAGE_MESSAGE_BYTES) {
    throw new BoundError(`${what} is too large: ${size} bytes of JSON, the limit is ${MAX_PAGE_MESSAGE_BYTES}`);
  }
  return value;
}
