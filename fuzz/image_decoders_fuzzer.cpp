// The image decoders of the handheld on arbitrary bytes: every input goes to each of them. An
// image the base protocol's decoders accept must have exactly as many pixels as it claims; the
// upright picture decoder gets a bottom-up target of the size the picture claims, exactly as
// large as that, so that a write beyond it shows under the sanitizers.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "image_decoders.h"
#include "picture_decoding.h"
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

std::uint32_t BigEndianAt(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The size a PNG's header claims, else the size the JPEG decoder found; none beyond the limit.
bool ClaimedSize(const std::uint8_t* data, std::size_t size, const DecodedImage& jpeg,
                 std::uint32_t& width, std::uint32_t& height) {
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        width = BigEndianAt(data + 16);
        height = BigEndianAt(data + 20);
    } else {
        width = jpeg.width;
        height = jpeg.height;
    }
    return width > 0 && height > 0 && width <= kLimit.width && height <= kLimit.height;
}

void DecodeUpright(const std::uint8_t* data, std::size_t size, const DecodedImage& jpeg) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!ClaimedSize(data, size, jpeg, width, height)) {
        return;
    }
    std::vector<std::uint8_t> frame(std::size_t{width} * height * 3);
    const auto rowBytes = static_cast<std::ptrdiff_t>(width) * 3;
    const tavrix::client::PictureTarget target{frame.data() + (height - 1) * rowBytes, -rowBytes,
                                               width, height};
    tavrix::client::PictureDecoder decoder;
    const std::span<const std::uint8_t> bytes(data, size);
    for (const std::uint8_t format : {0, 1}) {
        decoder.DecodeUprightPicture(bytes, format, target);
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
    DecodeUpright(data, size, jpeg);
    return 0;
}
