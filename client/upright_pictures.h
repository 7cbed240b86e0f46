// The pictures of a fast session, which travel upright: row 0 is the top line and the channels
// are red, green, blue, as any decoder reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image_decoders.h"

namespace tavrix::client {

// Decodes a picture of the given format (kRectPng or kRectJpeg) into rows top line first, 4 bytes
// per pixel: red, green, blue, alpha (255 where the picture has none). PNG of any colour type and
// depth. Returns false for an unknown format, a picture larger than limit or one that does not
// decode; out is untouched then.
bool DecodeUprightPicture(std::span<const std::uint8_t> bytes, std::uint8_t format,
                          ImageLimit limit, DecodedImage& out);

// Copies count decoded upright pixels (red, green, blue, alpha) as blue, green, red, the order
// of the frame and the held desktop.
inline void CopyUprightPixels(const std::uint8_t* source, std::size_t count, std::uint8_t* target) {
    for (std::size_t i = 0; i < count; ++i, source += 4, target += 3) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
    }
}

}  // namespace tavrix::client
