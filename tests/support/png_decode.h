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

// False unless the bytes are a complete 8-bit RGB PNG.
bool DecodeRgbPng(const std::uint8_t* data, std::size_t size, RgbImage& image);

}  // namespace tavrix::test
