#include "png_decode.h"

#include <png.h>

namespace tavrix::test {

namespace {

// Reads any PNG into 8-bit RGB rows; true when it read whole and, where rgbOnly, its colour type
// was RGB already.
bool DecodePng(const std::uint8_t* data, std::size_t size, RgbImage& image, bool rgbOnly) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        return false;
    }
    const bool rgb = png.format == PNG_FORMAT_RGB;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
    const bool read = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return (rgb || !rgbOnly) && read;
}

}  // namespace

bool DecodeRgbPng(const std::uint8_t* data, std::size_t size, RgbImage& image) {
    return DecodePng(data, size, image, true);
}

bool DecodeAnyPng(const std::uint8_t* data, std::size_t size, RgbImage& image) {
    return DecodePng(data, size, image, false);
}

}  // namespace tavrix::test
