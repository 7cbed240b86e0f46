// The preview filter sample by sample, as first written down: every sample position worked out
// per output pixel in double precision. The reference that the server's table-driven form must
// match byte for byte, and the baseline of its benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tavrix::reference {

// Same arguments and output as server::ScaleDesktopPreview.
void LiteralPreview(const std::uint8_t* surface, int stride, int desktopWidth, int desktopHeight,
                    int viewWidth, int viewHeight, std::uint8_t* out);

// The same preview of a desktop given pixel by pixel as 0xRRGGBB, line 0 at the top: the desktop
// is first stored as the capture stores it (blue, green, red, the bottom line first).
std::vector<std::uint8_t> LiteralPreviewOf(
    const std::function<std::uint32_t(int x, int y)>& desktop, int desktopWidth, int desktopHeight,
    int viewWidth, int viewHeight);

}  // namespace tavrix::reference
