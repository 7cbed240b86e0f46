// Where the view may lie on the remote desktop, by TavrixMobile's rules.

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

// The view of a drawing area of areaWidth × areaHeight CSS pixels at `zoom` CSS pixels per
// desktop pixel, moved to (x, y) and kept on the desktop; never larger than the desktop.
export function fitView(x, y, areaWidth, areaHeight, zoom, desktop) {
  const width = Math.max(1, Math.min(Math.floor(areaWidth / zoom), desktop.width));
  const height = Math.max(1, Math.min(Math.floor(areaHeight / zoom), desktop.height));
  return {
    x: clampViewOffset(Math.round(x), width, desktop.width),
    y: clampViewOffset(Math.round(y), height, desktop.height),
    width,
    height,
  };
}
