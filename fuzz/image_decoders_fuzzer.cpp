// Both image decoders of the handheld on arbitrary bytes: every input goes to each of them, and
// an image they accept must have exactly as many pixels as it claims.

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "image_decoders.h"
#include "remote_frame.h"

namespace {

using tavrix::client::DecodedImage;

// The largest images the handheld decodes: its previews.
constexpr tavrix::client::ImageLimit kLimit = tavrix::client::kPreviewLimit;

void CheckDecoded(bool decoded, const DecodedImage& image, const char* decoder) {
    if (decoded &&
        image.pixels.size() != std::size_t{image.width} * std::size_t{image.height} * 4) {
        std::fprintf(stderr, "%s decoder: %ux%u image with %zu pixel bytes\n", decoder, image.width,
                     image.height, image.pixels.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return 0;
    }
    const auto length = static_cast<std::int32_t>(size);
    DecodedImage jpeg;
    CheckDecoded(tavrix::client::DecodeJpegImage(data, length, kLimit, jpeg), jpeg, "JPEG");
    DecodedImage png;
    CheckDecoded(tavrix::client::DecodePngImage(data, length, kLimit, png), png, "PNG");
    return 0;
}
