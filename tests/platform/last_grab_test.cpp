#include "last_grab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture_source.h"
#include "pixel_conversion.h"

namespace tavrix::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 13 x 6 pixels with spans that end at columns 2, 7, 12 and 13: a view that starts 3 columns
// into a block of 5, as the server's grid cuts it.
constexpr int kWidth = 13;
constexpr int kHeight = 6;
constexpr LastGrab::Spans kSpans{3, 5};
constexpr int kStride = kWidth * 3 + 3;  // padded to 4 bytes, as the server's surface is

struct Span {
    int storedRow;
    int begin;
    int end;
    bool operator==(const Span&) const = default;
};

// A picture in `format` with every byte different from its neighbours, rows padded by 4 bytes.
struct Picture {
    explicit Picture(const PixelFormat& pixelFormat)
        : format(pixelFormat),
          bytesPerPixel(pixelFormat.bitsPerPixel / 8),
          bytesPerLine(kWidth * bytesPerPixel + 4),
          bytes(static_cast<std::size_t>(bytesPerLine) * kHeight) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
    }

    std::uint8_t& Byte(int line, int column, int byte) {
        return bytes[static_cast<std::size_t>(line * bytesPerLine + column * bytesPerPixel + byte)];
    }

    SourceImage Image() const {
        return SourceImage{bytes.data(), bytesPerLine, format, kWidth, kHeight};
    }

    // The whole picture converted at once, over a surface of the same starting contents.
    Bytes FullConversion() const {
        Bytes surface(static_cast<std::size_t>(kStride) * kHeight, 0xEE);
        ConvertToStoredRows(bytes.data(), bytesPerLine, format, kWidth, kHeight, surface.data(),
                            kStride);
        return surface;
    }

    PixelFormat format;
    int bytesPerPixel;
    int bytesPerLine;
    Bytes bytes;
};

std::vector<Span> Convert(LastGrab& last, const Picture& picture, Bytes& surface) {
    std::vector<Span> converted;
    last.ConvertChanges(picture.Image(), kSpans, surface.data(), kStride,
                        [&converted](int storedRow, int begin, int end) {
                            converted.push_back(Span{storedRow, begin, end});
                        });
    return converted;
}

const PixelFormat kFormats[] = {
    {32, false, 0xFF0000, 0x00FF00, 0x0000FF},  // what X gives at depth 24, and the memory desktop
    {16, false, 0xF800, 0x07E0, 0x001F},        // 5-6-5: the general path
};

// One changed byte converts exactly the span it lies in, and the surface is then what a full
// conversion of the changed picture gives.
TEST(LastGrab, ConvertsOnlyTheChangedSpanAndMatchesAFullConversion) {
    struct Case {
        const char* name;
        int line;  // top-down, as grabbed
        int column;
        int byte;  // within the pixel
        Span expected;
    };
    const Case cases[] = {
        {"last column before a block edge", 2, 1, 0, {3, 0, 2}},
        {"first column after a block edge", 2, 2, 1, {3, 2, 7}},
        {"last column of a middle span", 3, 11, 0, {2, 7, 12}},
        {"last column of the view", 4, 12, 1, {1, 12, 13}},
        {"top line: the last stored row", 0, 5, 0, {5, 2, 7}},
        {"bottom line: the first stored row", 5, 7, 1, {0, 7, 12}},
        {"padding byte only: converted again, nothing else", 1, 8, 3, {4, 7, 12}},
    };
    for (const PixelFormat& format : kFormats) {
        for (const Case& c : cases) {
            Picture picture(format);
            if (c.byte >= picture.bytesPerPixel) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << format.bitsPerPixel << " bits: " << c.name);
            LastGrab last;
            Bytes surface(static_cast<std::size_t>(kStride) * kHeight, 0xEE);
            Convert(last, picture, surface);
            picture.Byte(c.line, c.column, c.byte) ^= 0x5A;
            EXPECT_EQ(Convert(last, picture, surface), std::vector<Span>{c.expected});
            EXPECT_EQ(surface, picture.FullConversion());
            EXPECT_TRUE(Convert(last, picture, surface).empty());
        }
    }
}

// Without a last grab of the same size and format, every span of every row is converted.
TEST(LastGrab, ConvertsEverythingWhenTheLastGrabDoesNotMatch) {
    const std::vector<Span> everySpan = [] {
        std::vector<Span> spans;
        for (int row = kHeight - 1; row >= 0; --row) {
            const int edges[] = {0, 2, 7, 12, kWidth};
            for (int i = 0; i + 1 < 5; ++i) {
                spans.push_back(Span{row, edges[i], edges[i + 1]});
            }
        }
        return spans;
    }();
    Picture wide(kFormats[0]);
    Picture narrow(kFormats[1]);
    LastGrab last;
    Bytes surface(static_cast<std::size_t>(kStride) * kHeight, 0xEE);
    EXPECT_EQ(Convert(last, wide, surface), everySpan) << "first grab";
    EXPECT_TRUE(Convert(last, wide, surface).empty()) << "same picture";
    EXPECT_EQ(Convert(last, narrow, surface), everySpan) << "another format";
    EXPECT_EQ(surface, narrow.FullConversion());
    EXPECT_EQ(Convert(last, wide, surface), everySpan) << "the format back";
    last.Forget();
    EXPECT_EQ(Convert(last, wide, surface), everySpan) << "forgotten";
    EXPECT_EQ(surface, wide.FullConversion());
}

}  // namespace
}  // namespace tavrix::platform
