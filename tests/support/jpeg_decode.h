// Decodes a JPEG from memory with libjpeg directly, independently of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix::test {

struct JpegPicture {
    int width = 0;
    int height = 0;
    int components = 0;
    // Warnings the library gave, for example for an image that ends early.
    int warnings = 0;
    std::vector<std::uint8_t> bytes;  // rows packed, the first row first
};

// False when the library gave up on the bytes.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegPicture& picture);

}  // namespace tavrix::test
