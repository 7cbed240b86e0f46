// Where the view may lie on the remote desktop, by TavrixMobile's rules, and where the preview
// lies on the page.

// Areas divided by a zoom of a whole number of device pixels may land a rounding error below
// a whole number of desktop pixels, which still counts as that whole number.
const FITS_WITHIN = 1e-6;

// The view's offset along one axis: no farther than the desktop's far edge allows and never
// before 0, so a desktop smaller than the view is shown from its start.
export function clampViewOffset(offset, viewSide, desktopSide) {
  return Math.max(Math.min(offset, desktopSide - viewSide), 0);
}

// A tapped place of the preview, scaled up to the desktop in single precision with the quotient
// formed first, as TavrixMobile computes it.
export function previewToDesktop(offset, viewSide, desktopSide) {
  const scale = Math.fround(Math.fround(desktopSide) / Math.fround(viewSide));
  return Math.trunc(Math.fround(scale * Math.fround(offset)));
}

// Browsers draw a picture exactly, each of its pixels on whole device pixels, only when it spans
// whole CSS pixels; a view side is cut by at most this many desktop pixels to get there.
const WHOLE_CSS_SEARCH = 32;

// The longest side up to `side` desktop pixels that spans whole CSS pixels at the zoom; the side
// itself where none near does.
function wholeCssSide(side, zoom) {
  for (let cut = side; cut > 0 && cut > side - WHOLE_CSS_SEARCH; --cut) {
    if (Math.abs(cut * zoom - Math.round(cut * zoom)) < FITS_WITHIN) {
      return cut;
    }
  }
  return side;
}

// The view of a drawing area of areaWidth × areaHeight CSS pixels at `zoom` CSS pixels per
// desktop pixel, moved to (x, y) and kept on the desktop; never larger than the desktop, and
// spanning whole CSS pixels where the zoom allows.
export function fitView(x, y, areaWidth, areaHeight, zoom, desktop) {
  const side = (area, desktopSide) => wholeCssSide(
      Math.max(1, Math.min(Math.floor(area / zoom + FITS_WITHIN), desktopSide)), zoom);
  const width = side(areaWidth, desktop.width);
  const height = side(areaHeight, desktop.height);
  return {
    x: clampViewOffset(Math.round(x), width, desktop.width),
    y: clampViewOffset(Math.round(y), height, desktop.height),
    width,
    height,
  };
}

// The size to ask the preview at: the desktop's aspect, as large as fits within the drawing
// area's device pixels, never beyond the desktop's own size nor 4096 on a side.
export const MAX_PREVIEW_SIDE = 4096;
export function previewSize(desktop, areaDevicePixels) {
  const scale = Math.min(areaDevicePixels.width / desktop.width,
                         areaDevicePixels.height / desktop.height, 1,
                         MAX_PREVIEW_SIDE / Math.max(desktop.width, desktop.height));
  return {
    width: Math.max(1, Math.round(desktop.width * scale)),
    height: Math.max(1, Math.round(desktop.height * scale)),
  };
}

// Where a preview picture of this many device pixels lies in the drawing area (CSS pixels),
// centred, on whole device pixels: {left, top, width, height} in CSS pixels.
export function letterbox(picture, area, pixelRatio) {
  const scale = Math.min(area.width * pixelRatio / picture.width,
                         area.height * pixelRatio / picture.height, 1);
  const width = Math.round(picture.width * scale);
  const height = Math.round(picture.height * scale);
  return {
    left: Math.floor((area.width * pixelRatio - width) / 2) / pixelRatio,
    top: Math.floor((area.height * pixelRatio - height) / 2) / pixelRatio,
    width: width / pixelRatio,
    height: height / pixelRatio,
  };
}

// The desktop point under a CSS point of the letterboxed preview, or null on the bars.
export function letterboxToDesktop(point, box, desktop) {
  const u = (point.x - box.left) / box.width;
  const v = (point.y - box.top) / box.height;
  if (u < 0 || u >= 1 || v < 0 || v >= 1) {
    return null;
  }
  return {x: Math.floor(u * desktop.width), y: Math.floor(v * desktop.height)};
}
