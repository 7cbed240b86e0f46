// Block and preview images: 8-bit RGB pixel rows encoded as JPEG or PNG straight into a buffer
// the caller owns, never written beyond its capacity. Every encode keeps its own target, so
// encodes may run side by side.
//
// Pixel input: rows packed (width * 3 bytes), the first row in memory first, bytes taken in the
// order given (byte 0 goes to the image's first channel).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrix::server {

// The largest block size whose PNG of content that does not compress still fits 65535 bytes,
// the most an image length of 16 bits can announce.
constexpr int kMaxPngBlockSize = 147;

// Compresses through a MemoryStream over out. Returns the image's length only when the whole image
// was stored; 0 when it did not fit capacity or the library failed (its message goes to stderr).
std::int32_t EncodeJpegToMemory(std::uint8_t* out, std::int32_t capacity, int quality,
                                const std::uint8_t* pixels, int width, int height, int components);

struct JpegAttempt {
    std::int32_t length;  // 0 unless the whole image was stored
    bool tooLarge;        // the image did not fit; a lower quality may
};

// Rows of blue, green, red pixels, row y at top + y * stride (a negative stride walks rows
// stored bottom-up), written as the image's row y in red, green, blue. Running out of room is
// told in the result, not on stderr.
JpegAttempt EncodeBgrRowsJpeg(std::uint8_t* out, std::int32_t capacity, int quality,
                              const std::uint8_t* top, std::ptrdiff_t stride, int width,
                              int height);

// Three components. Tries quality, then lower qualities down to 0 while the image does not fit.
// Returns the length of the first one that fits, or 0 if none does.
std::int32_t EncodeJpegThatFits(std::uint8_t* out, std::int32_t capacity, int quality,
                                const std::uint8_t* pixels, int width, int height);

// 8-bit RGB, zlib level 1. Returns the image's length, or -1 when it does not fit capacity, the
// library fails or pixels is null.
std::int32_t EncodePngToMemory(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                               std::int32_t capacity);

// Room for a complete image of either format of width x height pixels, even of content that
// does not compress, at every size from 1 x 1 up.
std::int64_t ImageCapacity(int width, int height);

// Image bytes a block message makes room for at block sizes 4 to 160: a complete image of
// either format fits (PNG up to kMaxPngBlockSize), and never more than 65535.
std::int32_t BlockImageCapacity(int blockSize);

}  // namespace tavrix::server
