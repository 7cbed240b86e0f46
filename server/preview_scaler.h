// The preview's box filter: the whole desktop scaled down to the client's view. Every output
// pixel averages a grid of samples spaced 0.4 pixel apart around its place on the desktop.
#pragma once

#include <cstdint>

#include "wire_limits.h"

namespace tavrix::server {

// The side of a preview asked at `asked` pixels on a desktop side of `desktopSide`: at least 1,
// at most the desktop's side and kMaxPreviewSide, since the filter only scales down.
int PreviewSide(int asked, int desktopSide);

// The desktop's extent per output pixel along one axis, as the filter uses it: the quotient
// rounded to a 32-bit float.
float PreviewScale(int desktopSize, int viewSize);

// Scales a desktop surface (3 bytes per pixel, rows of `stride` bytes, stored rows) into `out`,
// viewWidth x viewHeight pixels of 3 bytes with rows packed, in the same row and byte order.
// Sample places are worked out once per output column and row; the sums are unsigned 32-bit,
// as in the per-sample form. Both view sizes must be at least 1.
void ScaleDesktopPreview(const std::uint8_t* surface, int stride, int desktopWidth,
                         int desktopHeight, int viewWidth, int viewHeight, std::uint8_t* out);

}  // namespace tavrix::server
