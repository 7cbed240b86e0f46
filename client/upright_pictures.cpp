#include "upright_pictures.h"

#include <png.h>

#include <cstring>
#include <utility>

#include "image_decoders.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

// libpng's simplified reader turns every colour type and depth into 8-bit RGBA. The size in the
// header is checked against the limit before the rows are allocated.
bool DecodeAnyPng(std::span<const std::uint8_t> bytes, ImageLimit limit, DecodedImage& out) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > limit.width ||
        image.height > limit.height) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    DecodedImage decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    out = std::move(decoded);
    return true;
}

}  // namespace

bool DecodeUprightPicture(std::span<const std::uint8_t> bytes, std::uint8_t format,
                          ImageLimit limit, DecodedImage& out) {
    const auto length = static_cast<std::int32_t>(bytes.size());
    switch (format) {
        case kRectPng:
            return DecodeAnyPng(bytes, limit, out);
        case kRectJpeg:
            // libjpeg hands out red, green, blue, top line first, as the picture was encoded.
            return DecodeJpegImage(bytes.data(), length, limit, out);
        default:
            return false;
    }
}

}  // namespace tavrix::client
