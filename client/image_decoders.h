// Block and preview images arriving from the server, decoded from memory into 4-byte pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrix::client {

// Rows in the image's own order (its first row first), 4 bytes per pixel: the image's three
// colour channels as stored, then alpha, or 255 when the image has none.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The largest image a caller can use. Sizes come from the network: an image whose header claims
// more is refused before anything is allocated or decoded for it.
struct ImageLimit {
    std::uint32_t width;
    std::uint32_t height;
};

// Both return true when out received the image; after a failure out is untouched. Data that
// ends inside a JPEG's compressed data still gives a full-size image.
bool DecodeJpegImage(const std::uint8_t* data, std::int32_t length, ImageLimit limit,
                     DecodedImage& out);

// Accepts 8-bit RGB and RGBA only; palette, grey and 16-bit images are refused.
bool DecodePngImage(const std::uint8_t* data, std::int32_t length, ImageLimit limit,
                    DecodedImage& out);

}  // namespace tavrix::client
