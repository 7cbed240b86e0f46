// Decodes a PNG from memory with libpng directly, independently of the code under test.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrix::test {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // 3 bytes per pixel, in the image's channel order
};

// False unless the bytes are a complete 8-bit RGB PNG, the base protocol's kind.
bool DecodeRgbPng(const std::uint8_t* data, std::size_t size, RgbImage& image);
// The same for a PNG of any colour type (a palette one among them), read as RGB.
bool DecodeAnyPng(const std::uint8_t* data, std::size_t size, RgbImage& image);

}  // namespace tavrix::test
