#include "image_encoders.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>

#include "jpeg_memory_stream.h"
#include "memory_stream.h"
#include "wire_limits.h"

namespace tavrix::server {

namespace {

// Room for what an image holds beyond its pixel bytes and the framing that grows with them, with
// a wide margin. A JPEG's markers and tables take about 620 bytes, and at quality 100 a 4 x 4
// block of noise needs about 780 bytes more than its pixels; a PNG's fixed chunks take 57 bytes.
constexpr std::int32_t kImageHeadroom = 2048;

// A PNG of noise wraps its rows (one filter byte each) in zlib's stored blocks and in IDAT chunks
// of 8 KiB: together under 0.2 % of the data. This share leaves twice that.
constexpr std::int64_t kFramingShare = 256;

// Qualities tried below the requested one when its image does not fit.
constexpr std::array kFallbackQualities = {90, 75, 60, 45, 30, 20, 10, 5, 0};

// The library's error exit comes back here instead of ending the process.
struct JumpingErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool quietWhenTooLarge;  // running out of room is expected while looking for a quality
};

struct JpegEncoder {
    jpeg_compress_struct cinfo;
    JumpingErrorManager error;
};

[[noreturn]] void ExitByJump(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JumpingErrorManager*>(cinfo->err);
    if (!(error->quietWhenTooLarge && error->pub.msg_code == JERR_FILE_WRITE)) {
        (*error->pub.output_message)(cinfo);
    }
    std::longjmp(error->jump, 1);
}

// The rows a compression reads: row y starts at first + y * stride.
struct JpegRows {
    const std::uint8_t* first;
    std::ptrdiff_t stride;
    int width;
    int height;
    int components;
    J_COLOR_SPACE space;
};

// Packed rows, the first row in memory first, channels in the order given.
JpegRows PackedRows(const std::uint8_t* pixels, int width, int height, int components) {
    return {pixels, static_cast<std::ptrdiff_t>(width) * components, width, height, components,
            JCS_RGB};
}

// Runs the whole compression into stream; false when the library gave up. Holds nothing that
// needs destroying, since a library error jumps back into it.
bool Compress(JpegEncoder& encoder, MemoryStream& stream, int quality, const JpegRows& rows) {
    jpeg_compress_struct& cinfo = encoder.cinfo;
    if (setjmp(encoder.error.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&cinfo);
    UseStreamDestination(&cinfo, stream, nullptr);
    cinfo.image_width = static_cast<JDIMENSION>(rows.width);
    cinfo.image_height = static_cast<JDIMENSION>(rows.height);
    cinfo.input_components = rows.components;
    cinfo.in_color_space = rows.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library takes rows as writable pointers but only reads them.
        JSAMPROW row = const_cast<JSAMPLE*>(
            rows.first + static_cast<std::ptrdiff_t>(cinfo.next_scanline) * rows.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

JpegAttempt EncodeJpeg(std::uint8_t* out, std::int32_t capacity, int quality, const JpegRows& rows,
                       bool quietWhenTooLarge) {
    if (out == nullptr || capacity <= 0 || rows.first == nullptr) {
        return {0, false};
    }
    JpegEncoder encoder{};
    encoder.cinfo.err = jpeg_std_error(&encoder.error.pub);
    encoder.error.pub.error_exit = &ExitByJump;
    encoder.error.quietWhenTooLarge = quietWhenTooLarge;

    MemoryStream stream{out, capacity, 0};
    const bool stored = Compress(encoder, stream, quality, rows);
    jpeg_destroy_compress(&encoder.cinfo);

    // What a failed compression left in out is a cut image, never to be used as one.
    if (stored) {
        return {stream.position, false};
    }
    return {0, encoder.error.pub.msg_code == JERR_FILE_WRITE};
}

// libpng's write function: the whole of what libpng hands over goes into the encode's target,
// or none of it.
void WriteToTarget(png_structp png, png_bytep data, std::size_t length) {
    MemoryStream& target = *static_cast<MemoryStream*>(png_get_io_ptr(png));
    if (length > static_cast<std::size_t>(target.capacity - target.position)) {
        png_error(png, "Write Error");
    }
    StreamWrite(target, data, 1, static_cast<std::int32_t>(length), nullptr);
}

// Writes the whole image through the target; false when libpng gave up. Holds nothing that
// needs destroying, since a library error jumps back into it.
bool WritePng(png_structp png, png_infop info, const std::uint8_t* pixels, int width, int height) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The input rows already are PNG rows: 3 bytes a pixel in the order wanted.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        png_write_row(png, pixels + static_cast<std::size_t>(y) * stride);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::int32_t EncodeJpegToMemory(std::uint8_t* out, std::int32_t capacity, int quality,
                                const std::uint8_t* pixels, int width, int height, int components) {
    return EncodeJpeg(out, capacity, quality, PackedRows(pixels, width, height, components), false)
        .length;
}

JpegAttempt EncodeBgrRowsJpeg(std::uint8_t* out, std::int32_t capacity, int quality,
                              const std::uint8_t* top, std::ptrdiff_t stride, int width,
                              int height) {
    return EncodeJpeg(out, capacity, std::clamp(quality, 0, 100),
                      JpegRows{top, stride, width, height, 3, JCS_EXT_BGR}, true);
}

std::int32_t EncodeJpegThatFits(std::uint8_t* out, std::int32_t capacity, int quality,
                                const std::uint8_t* pixels, int width, int height) {
    quality = std::clamp(quality, 0, 100);
    for (;;) {
        const bool lastTry = quality == 0;
        const JpegAttempt attempt =
            EncodeJpeg(out, capacity, quality, PackedRows(pixels, width, height, 3), !lastTry);
        if (!attempt.tooLarge || lastTry) {
            return attempt.length;
        }
        const auto lower = std::find_if(kFallbackQualities.begin(), kFallbackQualities.end(),
                                        [quality](int q) { return q < quality; });
        quality = *lower;
    }
}

std::int32_t EncodePngToMemory(const std::uint8_t* pixels, int width, int height, std::uint8_t* out,
                               std::int32_t capacity) {
    if (pixels == nullptr || out == nullptr || capacity < 0) {
        return -1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    MemoryStream target{out, capacity, 0};
    png_set_write_fn(png, &target, &WriteToTarget, nullptr);
    const bool written = WritePng(png, info, pixels, width, height);
    png_destroy_write_struct(&png, &info);
    return written ? target.position : -1;
}

std::int64_t ImageCapacity(int width, int height) {
    const std::int64_t rowBytes = std::int64_t{std::max(width, 0)} * 3 + 1;
    const std::int64_t dataBytes = rowBytes * std::max(height, 0);
    return dataBytes + dataBytes / kFramingShare + kImageHeadroom;
}

std::int32_t BlockImageCapacity(int blockSize) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(kMaxBlockImageLength, ImageCapacity(blockSize, blockSize)));
}

}  // namespace tavrix::server
