#include "picture_decoding.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>

#include "jpeg_memory_stream.h"
#include "memory_stream.h"
#include "remote_frame.h"
#include "wire_limits.h"

namespace tavrix::client {

namespace {

constexpr std::uint8_t kPngFormat = 0;
constexpr std::uint8_t kJpegFormat = 1;

// What the libraries may hold beyond the rows we give them: zlib's window and a chunk or two
// for libpng, the coefficients of a multi-scan image for libjpeg.
constexpr png_alloc_size_t kMaxPngChunk = png_alloc_size_t{1} << 20;
constexpr long kMaxJpegMemory = 64L << 20;

// A stream over the picture's bytes. It only ever reads from them.
MemoryStream ReadingFrom(std::span<const std::uint8_t> bytes) {
    return MemoryStream{const_cast<std::uint8_t*>(bytes.data()),
                        static_cast<std::int32_t>(bytes.size()), 0};
}

std::size_t RowBytes(const PictureTarget& target) {
    return std::size_t{target.width} * kBytesPerPixel;
}

// PNG.

// The network's data may be anything: a picture libpng refuses is refused quietly, and the
// caller tells of it.
[[noreturn]] void FailQuietly(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// libpng's read function: all that libpng asks for comes from the picture, or it fails.
void ReadFromSource(png_structp png, png_bytep data, std::size_t count) {
    MemoryStream& source = *static_cast<MemoryStream*>(png_get_io_ptr(png));
    if (count > static_cast<std::size_t>(source.capacity - source.position)) {
        png_error(png, "the picture ends early");
    }
    StreamRead(source, data, 1, static_cast<std::int32_t>(count), nullptr);
}

// Reads the header and, when the picture is target's size, the whole picture into rows as
// 8-bit blue, green, red. False when libpng gave up or the picture is not one to take. Holds
// nothing that needs destroying, since a library error jumps back into it.
bool ReadPng(png_structp png, png_infop info, MemoryStream& source, const PictureTarget& target,
             std::uint8_t** rows) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    // libpng refuses a larger header itself, before it allocates anything by its sizes.
    png_set_user_limits(png, target.width, target.height);
    png_set_chunk_malloc_max(png, kMaxPngChunk);
    // Ancillary chunks but transparency (text, colour profiles, unknown ones) change nothing
    // we draw: they are skipped unread.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, &source, &ReadFromSource);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != target.width ||
        png_get_image_height(png, info) != target.height) {
        return false;
    }
    // Palette and grey become RGB of 8 bits a channel; transparency and alpha are dropped.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != RowBytes(target)) {
        return false;
    }
    png_read_image(png, rows);
    // The rest, to the end chunk: a picture cut after its last row is refused too.
    png_read_end(png, nullptr);
    return true;
}

// JPEG.

// The library's error exit comes back here instead of ending the process, and quietly, as for
// PNG; warnings are counted and not printed.
struct JumpingErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    JumpingErrorManager error;
};

[[noreturn]] void ExitByJump(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JumpingErrorManager*>(cinfo->err)->jump, 1);
}

void CountWarning(j_common_ptr cinfo, int level) {
    if (level < 0) {
        ++cinfo->err->num_warnings;
    }
}

// Decodes the picture into rows when it is target's size; false when the library gave up, the
// picture is not one to take, or the data was damaged or cut (a warning), which libjpeg
// otherwise passes over with grey.
bool Decompress(JpegDecoder& decoder, MemoryStream& source, const PictureTarget& target,
                std::uint8_t** rows) {
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    if (setjmp(decoder.error.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    UseStreamSource(&cinfo, source, nullptr);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width != target.width || cinfo.image_height != target.height) {
        return false;
    }
    // libjpeg-turbo converts grey and colour alike; other colour spaces fail here.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != kBytesPerPixel) {
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION left = cinfo.output_height - cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, left);
    }
    jpeg_finish_decompress(&cinfo);
    return cinfo.err->num_warnings == 0;
}

}  // namespace

std::optional<PictureTarget> FrameRectangle(RemoteFrame& frame, std::int64_t x, std::int64_t y,
                                            std::int64_t width, std::int64_t height) {
    if (frame.pixels.empty() || width < 1 || height < 1 || x < 0 || y < 0 ||
        x + width > frame.width || y + height > frame.height) {
        return std::nullopt;
    }
    const auto rowBytes = static_cast<std::ptrdiff_t>(frame.width) * kBytesPerPixel;
    // The frame keeps the view's bottom line in its stored row 0.
    const std::int64_t storedTop = frame.height - 1 - y;
    return PictureTarget{frame.pixels.data() + storedTop * rowBytes + x * kBytesPerPixel, -rowBytes,
                         static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

bool PictureDecoder::DecodeUprightPicture(std::span<const std::uint8_t> bytes, std::uint8_t format,
                                          const PictureTarget& target) {
    if (target.top == nullptr || target.width == 0 || target.height == 0 ||
        target.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    MakeRoom(target);
    const bool decoded = format == kPngFormat    ? DecodePng(bytes, target)
                         : format == kJpegFormat ? DecodeJpeg(bytes, target)
                                                 : false;
    if (!decoded) {
        return false;
    }
    // Drawn only once all of it decoded, so a bad picture leaves the frame as it was.
    const std::size_t rowBytes = RowBytes(target);
    for (std::uint32_t y = 0; y < target.height; ++y) {
        std::memcpy(target.top + static_cast<std::ptrdiff_t>(y) * target.stride, rows_[y],
                    rowBytes);
    }
    return true;
}

void PictureDecoder::MakeRoom(const PictureTarget& target) {
    const std::size_t rowBytes = RowBytes(target);
    pixels_.resize(rowBytes * target.height);
    rows_.resize(target.height);
    for (std::uint32_t y = 0; y < target.height; ++y) {
        rows_[y] = pixels_.data() + y * rowBytes;
    }
}

bool PictureDecoder::DecodePng(std::span<const std::uint8_t> bytes, const PictureTarget& target) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &FailQuietly, &IgnoreWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryStream source = ReadingFrom(bytes);
    const bool decoded = ReadPng(png, info, source, target, rows_.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

bool PictureDecoder::DecodeJpeg(std::span<const std::uint8_t> bytes, const PictureTarget& target) {
    JpegDecoder decoder{};
    decoder.cinfo.err = jpeg_std_error(&decoder.error.pub);
    decoder.error.pub.error_exit = &ExitByJump;
    decoder.error.pub.emit_message = &CountWarning;
    MemoryStream source = ReadingFrom(bytes);
    const bool decoded = Decompress(decoder, source, target, rows_.data());
    jpeg_destroy_decompress(&decoder.cinfo);
    return decoded;
}

}  // namespace tavrix::client
