// How far the view zooms, in CSS pixels per desktop pixel: from one device pixel per desktop
// pixel (1 / devicePixelRatio) to 3, always a whole number of device pixels per desktop pixel so
// that the picture stays sharp; and the last zoom, which the page keeps for its server.

export const MAX_ZOOM = 3;
// Where this origin, which is one server's, keeps the last zoom.
const ZOOM_STORAGE_KEY = 'tavrix-zoom';

export function zoomRange(pixelRatio) {
  return {min: 1 / pixelRatio, max: Math.floor(MAX_ZOOM * pixelRatio) / pixelRatio};
}

// The zoom within the range nearest to `zoom` that shows each desktop pixel as whole device
// pixels.
export function sharpZoom(zoom, pixelRatio) {
  const most = Math.floor(MAX_ZOOM * pixelRatio);
  const devicePixels = Math.min(Math.max(Math.round(zoom * pixelRatio), 1), most);
  return devicePixels / pixelRatio;
}

// The last zoom kept (made sharp for this screen), or 1 when none is.
export function storedZoom(storage, pixelRatio) {
  const kept = Number.parseFloat(storage.getItem(ZOOM_STORAGE_KEY));
  return Number.isFinite(kept) && kept > 0 ? sharpZoom(kept, pixelRatio) : 1;
}

// A browser that keeps nothing (storage full or refused) only forgets the zoom.
export function storeZoom(storage, zoom) {
  try {
    storage.setItem(ZOOM_STORAGE_KEY, `${zoom}`);
  } catch (error) {
    console.warn(`The zoom is not kept: ${error.message}`);
  }
}
