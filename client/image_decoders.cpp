#include "image_decoders.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "jpeg_memory_stream.h"
#include "memory_stream.h"

namespace tavrix::client {

namespace {

// Sizes come from the network: nothing larger is allocated for, by us or by the libraries.
constexpr std::uint32_t kMaxDimension = 32768;
constexpr std::size_t kMaxImageBytes = std::size_t{256} << 20;

bool SaneSize(std::uint32_t width, std::uint32_t height, ImageLimit limit) {
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
           width <= limit.width && height <= limit.height &&
           std::size_t{width} * height * 4 <= kMaxImageBytes;
}

// One row of 1 (grey), 3 or 4 channels to 4-byte pixels: the colour channels as stored (grey
// repeated), then the fourth channel or 255.
void ToFourBytePixels(const std::uint8_t* row, std::uint32_t width, int channels,
                      std::uint8_t* pixels) {
    const int second = channels > 1 ? 1 : 0;
    const int third = channels > 2 ? 2 : 0;
    const bool hasAlpha = channels == 4;
    for (std::uint32_t x = 0; x < width; ++x, row += channels, pixels += 4) {
        pixels[0] = row[0];
        pixels[1] = row[second];
        pixels[2] = row[third];
        pixels[3] = hasAlpha ? row[3] : 255;
    }
}

// A stream over the image bytes of one decode. It only ever reads from them.
MemoryStream ReadingFrom(const std::uint8_t* data, std::int32_t length) {
    return MemoryStream{const_cast<std::uint8_t*>(data), length, 0};
}

// JPEG.

// The library's error exit comes back here instead of ending the process.
struct JumpingErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    JumpingErrorManager error;
};

[[noreturn]] void ExitByJump(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JumpingErrorManager*>(cinfo->err)->jump, 1);
}

// Decodes the image in stream into image; false when the library gave up or the image is not
// one to accept. Holds nothing that needs destroying, since a library error jumps back into it;
// image belongs to the caller.
bool Decompress(JpegDecoder& decoder, MemoryStream& stream, ImageLimit limit, DecodedImage& image) {
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    if (setjmp(decoder.error.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Also bounds the coefficient buffers of multi-scan images.
    cinfo.mem->max_memory_to_use = static_cast<long>(kMaxImageBytes);
    UseStreamSource(&cinfo, stream, nullptr);
    jpeg_read_header(&cinfo, TRUE);
    if (!SaneSize(cinfo.image_width, cinfo.image_height, limit)) {
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int channels = cinfo.output_components;
    if (channels != 1 && channels != 3 && channels != 4) {
        return false;
    }
    const std::uint32_t width = cinfo.output_width;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                width * channels, 1);
    image.width = width;
    image.height = cinfo.output_height;
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::size_t y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, row, 1);
        ToFourBytePixels(row[0], width, channels, image.pixels.data() + y * width * 4);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// PNG.

// libpng's read function: all that libpng asks for comes from the decode's source, or it fails.
void ReadFromSource(png_structp png, png_bytep data, std::size_t count) {
    MemoryStream& source = *static_cast<MemoryStream*>(png_get_io_ptr(png));
    if (count > static_cast<std::size_t>(source.capacity - source.position)) {
        png_error(png, "Read Error");
    }
    StreamRead(source, data, 1, static_cast<std::int32_t>(count), nullptr);
}

// libpng allocates the rows of the whole image by the sizes in its header. Every allocation of
// one decode is counted against a budget, so hostile sizes fail instead of costing more than the
// cap; each block carries its size in front for the count on release.
struct MemoryBudget {
    std::size_t left;
};

constexpr std::size_t kBlockPrefix = alignof(std::max_align_t);
// The image's rows plus libpng's and zlib's working memory.
constexpr std::size_t kPngBudget = kMaxImageBytes + (std::size_t{4} << 20);

png_voidp AllocateFromBudget(png_structp png, png_alloc_size_t size) {
    auto* budget = static_cast<MemoryBudget*>(png_get_mem_ptr(png));
    if (size > budget->left || budget->left - size < kBlockPrefix) {
        return nullptr;
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(kBlockPrefix + size));
    if (block == nullptr) {
        return nullptr;
    }
    budget->left -= kBlockPrefix + size;
    std::memcpy(block, &size, sizeof size);
    return block + kBlockPrefix;
}

void ReleaseToBudget(png_structp png, png_voidp pointer) {
    if (pointer == nullptr) {
        return;
    }
    auto* block = static_cast<std::uint8_t*>(pointer) - kBlockPrefix;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<MemoryBudget*>(png_get_mem_ptr(png))->left += kBlockPrefix + size;
    std::free(block);
}

// Reads the whole image from source; false when libpng gave up. Holds nothing that needs
// destroying, since a library error jumps back into it.
bool ReadPng(png_structp png, png_infop info, MemoryStream& source, ImageLimit limit) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    // libpng refuses a larger header itself, before it allocates the rows.
    png_set_user_limits(png, std::min(limit.width, kMaxDimension),
                        std::min(limit.height, kMaxDimension));
    png_set_read_fn(png, &source, &ReadFromSource);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// 8-bit RGB and RGBA only: what the server writes, and what needs no conversion of values.
bool TakePngRows(png_structp png, png_infop info, ImageLimit limit, DecodedImage& out) {
    const int channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4)) {
        return false;
    }
    DecodedImage image;
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    if (!SaneSize(image.width, image.height, limit)) {
        return false;
    }
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    png_bytepp rows = png_get_rows(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        ToFourBytePixels(rows[y], image.width, channels,
                         image.pixels.data() + std::size_t{y} * image.width * 4);
    }
    out = std::move(image);
    return true;
}

}  // namespace

bool DecodeJpegImage(const std::uint8_t* data, std::int32_t length, ImageLimit limit,
                     DecodedImage& out) {
    if (length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    JpegDecoder decoder{};
    decoder.cinfo.err = jpeg_std_error(&decoder.error.pub);
    decoder.error.pub.error_exit = &ExitByJump;

    MemoryStream stream = ReadingFrom(data, length);
    DecodedImage image;
    const bool decoded = Decompress(decoder, stream, limit, image);
    jpeg_destroy_decompress(&decoder.cinfo);
    if (decoded) {
        out = std::move(image);
    }
    return decoded;
}

bool DecodePngImage(const std::uint8_t* data, std::int32_t length, ImageLimit limit,
                    DecodedImage& out) {
    if (length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    MemoryBudget budget{kPngBudget};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr,
                                               &budget, &AllocateFromBudget, &ReleaseToBudget);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryStream source = ReadingFrom(data, length);
    const bool decoded = ReadPng(png, info, source, limit) && TakePngRows(png, info, limit, out);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

}  // namespace tavrix::client
