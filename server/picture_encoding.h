// Upright pictures: a rectangle of the server's stored pixels written as one image file whose
// row 0 is the rectangle's top line and whose channels are red, green, blue, as any decoder reads
// them. In PNG mode a rectangle of at most 256 colours becomes a palette PNG of the smallest bit
// depth that holds them, any other an RGB PNG; in JPEG mode a baseline JPEG.
//
// The choice of zlib level and row filter for RGB pictures, and why WebP is not among the
// formats, are measured in bench/picture_encoding_bench.cpp (figures in bench/README.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrix::server {

// A rectangle of stored pixels, 3 bytes each: blue, green, red. top points at the leftmost pixel
// of the rectangle's top line; stride is the byte step from a line to the line below it on the
// screen, negative where lines are stored bottom-up.
struct StoredRect {
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

// The picture's `format` as a rectangle update carries it.
enum PictureFormat : std::uint8_t { kPngPicture = 0, kJpegPicture = 1 };

struct PictureMode {
    bool useJpeg = false;
    int jpegQuality = 75;  // 0 to 100; values outside are taken as the nearest
};

// The row filter of an RGB PNG: one filter for every row, or libpng's choice per row.
enum class PngFilter { kNone, kSub, kUp, kPaeth, kAdaptive };

// The zlib level of every PNG, and the row filter of RGB ones: palette rows go unfiltered, as
// PNG advises for them.
struct PngOptions {
    int level;  // zlib's, 1 to 9
    PngFilter filter;
};

// What the measurements chose: on blocks of more than 256 colours, sub filtering costs about
// half the time of libpng's choice per row and gives pictures within a few percent of its size
// (smaller on text); higher levels save a tenth at twice the time or more.
inline constexpr PngOptions kPicturePng{1, PngFilter::kSub};
// Palette rows hold a byte or less a pixel, a third of an RGB row's at most, and repeat a lot (a
// terminal's text): a higher zlib level costs little on them and saves bytes on every picture.
inline constexpr int kPaletteLevel = 9;

// The widest and highest picture a rectangle update announces (16-bit sides); JPEG's own limit is
// a little lower.
inline constexpr int kMaxPictureSide = 65535;
inline constexpr int kMaxJpegPictureSide = 65500;

enum class PictureStatus {
    kWritten,
    kNoRectangle,    // a null pointer, or a side below 1
    kBeyondFormat,   // a side larger than the format and the rectangle update carry
    kNoRoom,         // the picture did not fit the buffer given; nothing of it is to be used
    kLibraryFailed,  // libpng or libjpeg gave up (its message went to stderr)
};

// Says what went wrong, for a report.
const char* PictureStatusText(PictureStatus status);

struct EncodedPicture {
    PictureStatus status = PictureStatus::kNoRectangle;
    std::int32_t length = 0;  // the picture's bytes at the start of the buffer, when written
    PictureFormat format = kPngPicture;
};

// Room for a complete picture of width x height in either mode, even of content that does not
// compress.
std::int64_t UprightPictureCapacity(int width, int height);

// The colours of one rectangle, at most 256, each with its palette index: the order first met.
class ColourTable {
public:
    void Clear();
    // The colour's index (blue in the low byte, then green, then red), adding it while there is
    // room; -1 once 256 others are held.
    int IndexOf(std::uint32_t colour);
    std::span<const std::uint32_t> Colours() const { return {colours_.data(), size_}; }

private:
    // Open addressing: twice the slots of the most colours held, so a search always ends.
    static constexpr std::size_t kSlots = 512;
    static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

    std::array<std::uint32_t, kSlots> slotColours_{};
    std::array<std::uint8_t, kSlots> slotIndices_{};
    std::array<std::uint32_t, 256> colours_{};
    std::size_t size_ = 0;
};

// Encodes rectangles one at a time, keeping its working memory between them: a colour table
// and one row, never more than the widest rectangle needs. One per connection (or per thread).
class PictureEncoder {
public:
    explicit PictureEncoder(PngOptions png = kPicturePng) : png_(png) {}

    // Writes the rectangle's picture at the start of out.
    EncodedPicture EncodeUprightPicture(const StoredRect& rect, PictureMode mode,
                                        std::span<std::uint8_t> out);

    // An RGB PNG whatever the colour count: what palette pictures are measured against.
    EncodedPicture EncodeRgbPng(const StoredRect& rect, std::span<std::uint8_t> out);

private:
    // True when the rectangle has at most 256 colours, then all in the table.
    bool CollectPalette(const StoredRect& rect);

    PngOptions png_;
    ColourTable table_;
    std::vector<std::uint8_t> row_;  // one row of packed palette indices
};

}  // namespace tavrix::server
