// Images for the client's tests, encoded in memory with libpng and libjpeg as a server would
// send them: rows in stored order, the first channel blue.
#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wire_protocol.h"

namespace tavrix::client::test {

using Bytes = std::vector<std::uint8_t>;

struct Pixel {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

// A different colour at every place of an image, so that a picture placed upside down, mirrored
// or shifted never matches.
inline Pixel PatternPixel(int row, int col) {
    return Pixel{static_cast<std::uint8_t>(col * 7 + row), static_cast<std::uint8_t>(row * 5 + 3),
                 static_cast<std::uint8_t>((row + col) * 3 + 100)};
}

struct TestImage {
    int width = 0;
    int height = 0;
    int channels = 3;  // 3: blue, green, red; 4: and alpha
    Bytes samples;     // rows in stored order, width × channels bytes each

    Pixel At(int row, int col) const {
        const std::uint8_t* sample =
            samples.data() + (static_cast<std::size_t>(row) * width + col) * channels;
        return Pixel{sample[0], sample[1], sample[2]};
    }
};

inline TestImage PatternImage(int width, int height, int channels = 3) {
    TestImage image{width, height, channels, {}};
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const Pixel pixel = PatternPixel(row, col);
            image.samples.insert(image.samples.end(), {pixel.blue, pixel.green, pixel.red});
            if (channels == 4) {
                image.samples.push_back(static_cast<std::uint8_t>(row + col));
            }
        }
    }
    return image;
}

inline TestImage FlatImage(int width, int height, Pixel pixel) {
    TestImage image{width, height, 3, {}};
    for (int i = 0; i < width * height; ++i) {
        image.samples.insert(image.samples.end(), {pixel.blue, pixel.green, pixel.red});
    }
    return image;
}

// An 8-bit PNG of colourType written by libpng into memory: header(png, info) may add what
// comes before the rows (a palette), and row(y) gives row y's bytes. libpng aborts on its own
// errors, which valid test images never raise.
template <class Header, class Row>
Bytes WritePng(int width, int height, int colourType, Header header, Row row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes encoded;
    png_set_write_fn(
        png, &encoded,
        [](png_structp writer, png_bytep data, png_size_t length) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(writer));
            out->insert(out->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    header(png, info);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, row(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return encoded;
}

// 8-bit PNG, colour type RGB or RGBA by the channel count.
inline Bytes EncodePng(const TestImage& image) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    return WritePng(
        image.width, image.height,
        image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
        [](png_structp, png_infop) {},
        [&](int y) { return image.samples.data() + static_cast<std::size_t>(y) * rowBytes; });
}

// Baseline JPEG of packed samples: 1 component (grey) or 3.
inline Bytes EncodeJpegSamples(int width, int height, int components, const Bytes& samples,
                               int quality = 95) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes encoded(buffer, buffer + size);
    std::free(buffer);
    return encoded;
}

// Baseline JPEG of a three-channel image.
inline Bytes EncodeJpeg(const TestImage& image, int quality = 95) {
    return EncodeJpegSamples(image.width, image.height, 3, image.samples, quality);
}

// The payload of a PTYPE_BLOCKUPDATE carrying this image.
inline Bytes BlockUpdatePayload(std::uint16_t index, std::uint8_t version, std::uint16_t sequence,
                                const Bytes& image) {
    const BlockUpdateHeader header{index, version, 0, static_cast<std::uint16_t>(image.size()),
                                   sequence};
    Bytes payload(sizeof(header));
    WriteRecord(header, payload.data());
    payload.insert(payload.end(), image.begin(), image.end());
    return payload;
}

// The payload of a PTYPE_SCREENPREVIEW carrying this image.
inline Bytes PreviewPayload(const Bytes& image) {
    // Sized whole before the image is copied in: an insert behind the header makes GCC 12 warn
    // of a copy out of bounds that never happens.
    Bytes payload(sizeof(PreviewHeader) + image.size());
    WriteRecord(PreviewHeader{static_cast<std::uint32_t>(image.size())}, payload.data());
    std::copy(image.begin(), image.end(), payload.begin() + sizeof(PreviewHeader));
    return payload;
}

}  // namespace tavrix::client::test
