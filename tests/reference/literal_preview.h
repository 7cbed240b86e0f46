// The preview filter sample by sample, as first written down: every sample position worked out
// per output pixel in double precision. The reference that the server's table-driven form must
// match byte for byte, and the baseline of its benchmark.
#pragma once

#include <cstdint>

namespace tavrix::reference {

// Same arguments and output as server::ScaleDesktopPreview.
void LiteralPreview(const std::uint8_t* surface, int stride, int desktopWidth, int desktopHeight,
                    int viewWidth, int viewHeight, std::uint8_t* out);

}  // namespace tavrix::reference
