// Turns the pixels an X server hands out into the 24-bit surfaces the server works on.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// How one pixel lies in memory: its size, the order of its bytes, and where each channel sits in
// the pixel value.
struct PixelFormat {
    int bitsPerPixel = 32;
    bool mostSignificantFirst = false;
    std::uint32_t redMask = 0xFF0000;
    std::uint32_t greenMask = 0x00FF00;
    std::uint32_t blueMask = 0x0000FF;

    bool operator==(const PixelFormat&) const = default;
};

// Whether ConvertToStoredRows can read the format: 8 to 32 bits in whole bytes and a mask for
// every channel.
bool IsConvertible(const PixelFormat& format);

// Converts `count` pixels of `format`, left to right, into 3 bytes each: blue, green, red.
void ConvertPixels(const std::uint8_t* from, const PixelFormat& format, int count,
                   std::uint8_t* to);

// Converts top-down rows of `format` pixels, bytesPerLine apart, into 3 bytes per pixel in the
// order blue, green, red, with the bottom line first in the surface and rows stride bytes apart.
// Channels narrower than 8 bits are widened to the full 0..255 range.
void ConvertToStoredRows(const std::uint8_t* pixels, int bytesPerLine, const PixelFormat& format,
                         int width, int height, std::uint8_t* surface, int stride);

}  // namespace tavrix::platform
