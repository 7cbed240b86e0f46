// The encoder of a fast session's pictures: upright RGB pixels into an image file any decoder
// reads as they are. One function, so that the choice of formats can change behind it.
#pragma once

#include <cstdint>

namespace tavrix::server {

struct UprightPicture {
    // The image's length; 0 or less when it did not fit the capacity or the library failed.
    std::int32_t length = 0;
    std::uint8_t format = 0;  // kRectPng or kRectJpeg
};

// Encodes width x height pixels (rows packed, top line first, red, green, blue) into `out`,
// never past `capacity`: baseline JPEG at `jpegQuality` (lower ones tried while it does not fit)
// when useJpeg, else PNG.
UprightPicture EncodeUprightPicture(const std::uint8_t* rgb, int width, int height, bool useJpeg,
                                    int jpegQuality, std::uint8_t* out, std::int32_t capacity);

}  // namespace tavrix::server
