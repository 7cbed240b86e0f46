#include "picture_encoding.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <limits>

#include "image_encoders.h"
#include "memory_stream.h"

namespace tavrix::server {

namespace {

// libpng's filter mask for each PngFilter, in its order.
constexpr int kFilterMasks[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_PAETH,
                                PNG_ALL_FILTERS};

constexpr const char* kStatusTexts[] = {
    "written",
    "no rectangle to encode: a null pointer or a side below 1",
    "rectangle too large for a picture: a side above 65535 (65500 for JPEG)",
    "the picture does not fit the buffer given",
    "the image library failed to encode the picture",
};

// A stored pixel's colour as one value: blue in the low byte, then green, then red.
std::uint32_t ColourAt(const std::uint8_t* pixel) {
    return std::uint32_t{pixel[0]} | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16;
}

const std::uint8_t* LineOf(const StoredRect& rect, int y) {
    return rect.top + static_cast<std::ptrdiff_t>(y) * rect.stride;
}

// The smallest PNG bit depth whose indices reach every colour.
int PaletteBitDepth(std::size_t colours) {
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// Where libpng writes: the caller's buffer, and whether libpng wanted more than it holds.
struct PngTarget {
    MemoryStream stream;
    bool overflowed = false;
};

// libpng's write function: the whole of what libpng hands over goes into the target, or none of
// it.
void WriteToTarget(png_structp png, png_bytep data, std::size_t length) {
    PngTarget& target = *static_cast<PngTarget*>(png_get_io_ptr(png));
    if (length > static_cast<std::size_t>(target.stream.capacity - target.stream.position)) {
        target.overflowed = true;
        png_error(png, "out of room");
    }
    StreamWrite(target.stream, data, 1, static_cast<std::int32_t>(length), nullptr);
}

// libpng's error function: running out of room is told in the result, anything else on stderr
// as libpng would.
[[noreturn]] void FailPng(png_structp png, png_const_charp message) {
    if (!static_cast<PngTarget*>(png_get_error_ptr(png))->overflowed) {
        std::fprintf(stderr, "libpng error: %s\n", message);
    }
    png_longjmp(png, 1);
}

// Hands libpng the PNG rows of one picture, top row first.
class PngRows {
public:
    virtual ~PngRows() = default;
    virtual void SetUp(png_structp png, png_infop info) const = 0;
    virtual const std::uint8_t* Row(int y) = 0;
};

class RgbRows final : public PngRows {
public:
    RgbRows(const StoredRect& rect, PngFilter filter) : rect_(rect), filter_(filter) {}
    void SetUp(png_structp png, png_infop info) const override {
        png_set_IHDR(png, info, static_cast<png_uint_32>(rect_.width),
                     static_cast<png_uint_32>(rect_.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilterMasks[static_cast<int>(filter_)]);
        // The stored lines are PNG rows but for the order of their channels.
        png_set_bgr(png);
    }
    const std::uint8_t* Row(int y) override { return LineOf(rect_, y); }

private:
    StoredRect rect_;
    PngFilter filter_;
};

// Rows of palette indices packed as PNG packs them: the leftmost pixel in the highest bits.
class PaletteRows final : public PngRows {
public:
    // Every colour of the rectangle is in the table.
    PaletteRows(const StoredRect& rect, ColourTable& table, std::vector<std::uint8_t>& row)
        : rect_(rect), table_(table), depth_(PaletteBitDepth(table.Colours().size())), row_(row) {
        row_.assign((static_cast<std::size_t>(rect.width) * depth_ + 7) / 8, 0);
    }
    void SetUp(png_structp png, png_infop info) const override {
        png_set_IHDR(png, info, static_cast<png_uint_32>(rect_.width),
                     static_cast<png_uint_32>(rect_.height), depth_, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        const std::span<const std::uint32_t> colours = table_.Colours();
        std::array<png_color, 256> entries{};
        for (std::size_t i = 0; i < colours.size(); ++i) {
            entries[i] = png_color{static_cast<png_byte>(colours[i] >> 16),
                                   static_cast<png_byte>(colours[i] >> 8),
                                   static_cast<png_byte>(colours[i])};
        }
        // libpng copies the entries.
        png_set_PLTE(png, info, entries.data(), static_cast<int>(colours.size()));
    }
    const std::uint8_t* Row(int y) override {
        std::fill(row_.begin(), row_.end(), 0);
        const std::uint8_t* pixel = LineOf(rect_, y);
        const int perByte = 8 / depth_;
        std::uint32_t lastColour = ColourAt(pixel);
        int lastIndex = table_.IndexOf(lastColour);
        for (int x = 0; x < rect_.width; ++x, pixel += 3) {
            const std::uint32_t colour = ColourAt(pixel);
            if (colour != lastColour) {
                lastColour = colour;
                lastIndex = table_.IndexOf(colour);
            }
            const int shift = 8 - depth_ * (x % perByte + 1);
            row_[static_cast<std::size_t>(x / perByte)] |=
                static_cast<std::uint8_t>(lastIndex << shift);
        }
        return row_.data();
    }

private:
    StoredRect rect_;
    ColourTable& table_;
    int depth_;
    std::vector<std::uint8_t>& row_;
};

// Writes the whole picture through the target; false when libpng gave up. Holds nothing that
// needs destroying, since a library error jumps back into it.
bool WritePng(png_structp png, png_infop info, int level, PngRows& rows, int height) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_compression_level(png, level);
    rows.SetUp(png, info);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // libpng takes rows as writable pointers but only reads them.
        png_write_row(png, const_cast<std::uint8_t*>(rows.Row(y)));
    }
    png_write_end(png, info);
    return true;
}

EncodedPicture EncodePng(PngRows& rows, int level, int height, std::span<std::uint8_t> out) {
    const auto capacity = static_cast<std::int32_t>(
        std::min<std::size_t>(out.size(), std::numeric_limits<std::int32_t>::max()));
    PngTarget target{MemoryStream{out.data(), capacity, 0}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, &FailPng, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return {PictureStatus::kLibraryFailed, 0, kPngPicture};
    }
    png_set_write_fn(png, &target, &WriteToTarget, nullptr);
    const bool written = WritePng(png, info, level, rows, height);
    png_destroy_write_struct(&png, &info);
    if (written) {
        return {PictureStatus::kWritten, target.stream.position, kPngPicture};
    }
    return {target.overflowed ? PictureStatus::kNoRoom : PictureStatus::kLibraryFailed, 0,
            kPngPicture};
}

// Whether the rectangle can be encoded at all, as the status to return when not.
PictureStatus CheckRectangle(const StoredRect& rect, int maxSide) {
    if (rect.top == nullptr || rect.width < 1 || rect.height < 1) {
        return PictureStatus::kNoRectangle;
    }
    if (rect.width > maxSide || rect.height > maxSide) {
        return PictureStatus::kBeyondFormat;
    }
    return PictureStatus::kWritten;
}

}  // namespace

const char* PictureStatusText(PictureStatus status) {
    return kStatusTexts[static_cast<int>(status)];
}

std::int64_t UprightPictureCapacity(int width, int height) {
    // A palette PNG's rows are never longer than an RGB PNG's, and its palette fits the
    // headroom that also holds a JPEG's tables.
    return ImageCapacity(width, height);
}

void ColourTable::Clear() {
    slotColours_.fill(kEmptySlot);
    size_ = 0;
}

int ColourTable::IndexOf(std::uint32_t colour) {
    std::size_t slot = (colour * 2654435761U) >> 23 & (kSlots - 1);
    for (;;) {
        if (slotColours_[slot] == colour) {
            return slotIndices_[slot];
        }
        if (slotColours_[slot] == kEmptySlot) {
            if (size_ == colours_.size()) {
                return -1;
            }
            slotColours_[slot] = colour;
            slotIndices_[slot] = static_cast<std::uint8_t>(size_);
            colours_[size_] = colour;
            return static_cast<int>(size_++);
        }
        slot = (slot + 1) & (kSlots - 1);
    }
}

bool PictureEncoder::CollectPalette(const StoredRect& rect) {
    table_.Clear();
    std::uint32_t lastColour = 0xFFFFFFFF;  // no 24-bit colour
    for (int y = 0; y < rect.height; ++y) {
        const std::uint8_t* pixel = LineOf(rect, y);
        for (int x = 0; x < rect.width; ++x, pixel += 3) {
            const std::uint32_t colour = ColourAt(pixel);
            if (colour != lastColour) {
                if (table_.IndexOf(colour) < 0) {
                    return false;
                }
                lastColour = colour;
            }
        }
    }
    return true;
}

EncodedPicture PictureEncoder::EncodeUprightPicture(const StoredRect& rect, PictureMode mode,
                                                    std::span<std::uint8_t> out) {
    if (mode.useJpeg) {
        const PictureStatus status = CheckRectangle(rect, kMaxJpegPictureSide);
        if (status != PictureStatus::kWritten) {
            return {status, 0, kJpegPicture};
        }
        const auto capacity = static_cast<std::int32_t>(
            std::min<std::size_t>(out.size(), std::numeric_limits<std::int32_t>::max()));
        const JpegAttempt attempt = EncodeBgrRowsJpeg(
            out.data(), capacity, mode.jpegQuality, rect.top, rect.stride, rect.width, rect.height);
        if (attempt.length > 0) {
            return {PictureStatus::kWritten, attempt.length, kJpegPicture};
        }
        return {attempt.tooLarge ? PictureStatus::kNoRoom : PictureStatus::kLibraryFailed, 0,
                kJpegPicture};
    }
    const PictureStatus status = CheckRectangle(rect, kMaxPictureSide);
    if (status != PictureStatus::kWritten) {
        return {status, 0, kPngPicture};
    }
    if (!CollectPalette(rect)) {
        return EncodeRgbPng(rect, out);
    }
    PaletteRows rows(rect, table_, row_);
    return EncodePng(rows, kPaletteLevel, rect.height, out);
}

EncodedPicture PictureEncoder::EncodeRgbPng(const StoredRect& rect, std::span<std::uint8_t> out) {
    const PictureStatus status = CheckRectangle(rect, kMaxPictureSide);
    if (status != PictureStatus::kWritten) {
        return {status, 0, kPngPicture};
    }
    RgbRows rows(rect, png_.filter);
    return EncodePng(rows, png_.level, rect.height, out);
}

}  // namespace tavrix::server
