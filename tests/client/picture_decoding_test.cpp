#include "picture_decoding.h"
#include "remote_frame.h"

#include <gtest/gtest.h>
#include <png.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "picture_encoding.h"
#include "stored_pictures.h"

namespace tavrix::client {
namespace {

using tavrix::test::Rgb;
using tavrix::test::StoredPicture;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kPng = 0;
constexpr std::uint8_t kJpeg = 1;
constexpr std::uint8_t kUntouched = 0x5A;

// A bottom-up frame as the client keeps it, every byte kUntouched to start with.
RemoteFrame FrameOf(int width, int height) {
    RemoteFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(static_cast<std::size_t>(width) * height * 3, kUntouched);
    return frame;
}

// The colour at view column x, view line y (line 0 the view's top).
Rgb FrameColour(const RemoteFrame& frame, int x, int y) {
    const std::uint8_t* pixel =
        frame.pixels.data() +
        (static_cast<std::size_t>(frame.height - 1 - y) * frame.width + x) * 3;
    return Rgb{pixel[2], pixel[1], pixel[0]};
}

bool Untouched(const RemoteFrame& frame) {
    return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                       [](std::uint8_t b) { return b == kUntouched; });
}

Bytes Encode(const StoredPicture& picture, server::PictureMode mode = {}) {
    server::PictureEncoder encoder;
    Bytes out(
        static_cast<std::size_t>(server::UprightPictureCapacity(picture.width, picture.height)));
    const server::EncodedPicture encoded = encoder.EncodeUprightPicture(
        server::StoredRect{picture.Top(), picture.Stride(), picture.width, picture.height}, mode,
        out);
    EXPECT_EQ(encoded.status, server::PictureStatus::kWritten);
    out.resize(static_cast<std::size_t>(encoded.length));
    return out;
}

constexpr int kColourCounts[] = {1, 2, 3, 4, 5, 16, 17, 256, 257};

TEST(PictureDecodingTest, ServerPicturesOfEveryColourCountLandPixelExactInTheFrame) {
    // One decoder for all pictures, as the connection keeps it.
    PictureDecoder decoder;
    for (const int width : {1, 7, 33}) {
        for (const int colours : kColourCounts) {
            SCOPED_TRACE(testing::Message() << colours << " colours, width " << width);
            const StoredPicture picture = test::ColourCountPicture(width, colours);
            const Bytes bytes = Encode(picture);
            // Placed away from every edge, so that a picture drawn one pixel off shows.
            RemoteFrame frame = FrameOf(width + 4, picture.height + 6);
            const std::optional<PictureTarget> target =
                FrameRectangle(frame, 2, 3, picture.width, picture.height);
            ASSERT_TRUE(target.has_value());
            ASSERT_TRUE(decoder.DecodeUprightPicture(bytes, kPng, *target));
            for (int y = 0; y < frame.height; ++y) {
                for (int x = 0; x < frame.width; ++x) {
                    const bool inside =
                        x >= 2 && x < 2 + picture.width && y >= 3 && y < 3 + picture.height;
                    const Rgb expected =
                        inside ? picture.At(x - 2, y - 3) : Rgb{kUntouched, kUntouched, kUntouched};
                    ASSERT_EQ(FrameColour(frame, x, y), expected) << x << ", " << y;
                }
            }
        }
    }
}

TEST(PictureDecodingTest, FrameRectanglesOutsideTheFrameAreNone) {
    RemoteFrame frame = FrameOf(10, 8);
    EXPECT_TRUE(FrameRectangle(frame, 0, 0, 10, 8).has_value());
    EXPECT_FALSE(FrameRectangle(frame, 1, 0, 10, 8).has_value());
    EXPECT_FALSE(FrameRectangle(frame, 0, 1, 10, 8).has_value());
    EXPECT_FALSE(FrameRectangle(frame, -1, 0, 2, 2).has_value());
    EXPECT_FALSE(FrameRectangle(frame, 0, 0, 0, 2).has_value());
    RemoteFrame empty;
    EXPECT_FALSE(FrameRectangle(empty, 0, 0, 1, 1).has_value());
}

// PNGs of any kind, written with libpng from samples given per pixel and channel.
struct PngKind {
    const char* name;
    int colourType;
    int bitDepth;
    int interlace;
    bool transparency;  // a tRNS chunk
};

constexpr int kWidth = 9;
constexpr int kHeight = 7;

int Channels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// A sample of its bit depth for every pixel and channel, each channel different.
unsigned Sample(const PngKind& kind, int x, int y, int channel) {
    const unsigned levels = kind.colourType == PNG_COLOR_TYPE_PALETTE
                                ? 1U << std::min(kind.bitDepth, 2)
                                : 1U << kind.bitDepth;
    return (static_cast<unsigned>(x * 5 + y * 3 + channel * 7) * 2654435761U >> 7) % levels;
}

// 8 bits of a sample as libpng's expand and strip give it: low depths scaled up exactly, 16
// bits cut to their high byte.
std::uint8_t EightBits(unsigned sample, int bitDepth) {
    return bitDepth == 16 ? static_cast<std::uint8_t>(sample >> 8)
                          : static_cast<std::uint8_t>(sample * 255 / ((1U << bitDepth) - 1));
}

// The palette of palette pictures: entry i.
Rgb PaletteEntry(unsigned i) {
    return Rgb{static_cast<std::uint8_t>(30 + i * 60), static_cast<std::uint8_t>(200 - i * 40),
               static_cast<std::uint8_t>(i * 17)};
}

Rgb Expected(const PngKind& kind, int x, int y) {
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        return PaletteEntry(Sample(kind, x, y, 0));
    }
    if (Channels(kind.colourType) <= 2) {
        const std::uint8_t grey = EightBits(Sample(kind, x, y, 0), kind.bitDepth);
        return Rgb{grey, grey, grey};
    }
    return Rgb{EightBits(Sample(kind, x, y, 0), kind.bitDepth),
               EightBits(Sample(kind, x, y, 1), kind.bitDepth),
               EightBits(Sample(kind, x, y, 2), kind.bitDepth)};
}

void AppendToBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// A row of the kind's samples, packed as PNG packs them.
Bytes PackedRow(const PngKind& kind, int y) {
    const int channels = Channels(kind.colourType);
    Bytes row((static_cast<std::size_t>(kWidth) * channels * kind.bitDepth + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < channels; ++c, bit += static_cast<std::size_t>(kind.bitDepth)) {
            const unsigned sample = Sample(kind, x, y, c);
            if (kind.bitDepth == 16) {
                row[bit / 8] = static_cast<std::uint8_t>(sample >> 8);
                row[bit / 8 + 1] = static_cast<std::uint8_t>(sample);
            } else {
                row[bit / 8] |= static_cast<std::uint8_t>(sample << (8 - kind.bitDepth - bit % 8));
            }
        }
    }
    return row;
}

Bytes WritePng(const PngKind& kind) {
    Bytes bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << kind.name;
        return {};
    }
    png_set_write_fn(png, &bytes, &AppendToBytes, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, kind.bitDepth, kind.colourType, kind.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (unsigned i = 0; i < (1U << std::min(kind.bitDepth, 2)); ++i) {
        const Rgb entry = PaletteEntry(i);
        palette.push_back(png_color{entry.red, entry.green, entry.blue});
    }
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_byte alphas[] = {0, 128};
    png_color_16 transparent{};
    if (kind.transparency) {
        png_set_tRNS(png, info, alphas, 2, &transparent);
    }
    std::vector<Bytes> rows;
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < kHeight; ++y) {
        rows.push_back(PackedRow(kind, y));
    }
    for (Bytes& row : rows) {
        rowPointers.push_back(row.data());
    }
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

constexpr PngKind kPngKinds[] = {
    {"grey, 1 bit", PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, false},
    {"grey, 2 bits", PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_NONE, false},
    {"grey, 4 bits", PNG_COLOR_TYPE_GRAY, 4, PNG_INTERLACE_NONE, false},
    {"grey, 8 bits, transparent", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, true},
    {"grey, 16 bits", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, false},
    {"grey and alpha, 8 bits", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE, false},
    {"grey and alpha, 16 bits", PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_INTERLACE_NONE, false},
    {"palette, 1 bit", PNG_COLOR_TYPE_PALETTE, 1, PNG_INTERLACE_NONE, false},
    {"palette, 2 bits, transparent", PNG_COLOR_TYPE_PALETTE, 2, PNG_INTERLACE_NONE, true},
    {"palette, 4 bits", PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_NONE, false},
    {"palette, 8 bits, interlaced", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_ADAM7, false},
    {"RGB, 8 bits", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, false},
    {"RGB, 8 bits, interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7, false},
    {"RGB, 16 bits", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, false},
    {"RGB and alpha, 8 bits", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, false},
    {"RGB and alpha, 16 bits, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_ADAM7,
     false},
};

TEST(PictureDecodingTest, EveryPngKindDecodesToItsColoursWithAlphaDropped) {
    PictureDecoder decoder;
    for (const PngKind& kind : kPngKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes bytes = WritePng(kind);
        RemoteFrame frame = FrameOf(kWidth, kHeight);
        const std::optional<PictureTarget> target = FrameRectangle(frame, 0, 0, kWidth, kHeight);
        ASSERT_TRUE(decoder.DecodeUprightPicture(bytes, kPng, *target));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                ASSERT_EQ(FrameColour(frame, x, y), Expected(kind, x, y)) << x << ", " << y;
            }
        }
    }
}

// Into a buffer of the caller's, top-down with padding: the line step is the caller's.
TEST(PictureDecodingTest, JpegPicturesDecodeUprightIntoAGivenBuffer) {
    const StoredPicture picture = test::QuadrantPicture(32, 32, true, false);
    const Bytes bytes = Encode(picture, server::PictureMode{true, 90});
    constexpr std::ptrdiff_t kStride = 32 * 3 + 7;
    Bytes buffer(kStride * 32, kUntouched);
    PictureDecoder decoder;
    ASSERT_TRUE(
        decoder.DecodeUprightPicture(bytes, kJpeg, PictureTarget{buffer.data(), kStride, 32, 32}));
    for (const auto& [x, y] : {std::pair{8, 8}, {24, 8}, {8, 24}, {24, 24}}) {
        const std::uint8_t* pixel = buffer.data() + y * kStride + x * 3;
        const Rgb expected = picture.At(x, y);
        EXPECT_LE(std::abs(pixel[2] - expected.red), 24) << x << ", " << y;
        EXPECT_LE(std::abs(pixel[1] - expected.green), 24) << x << ", " << y;
        EXPECT_LE(std::abs(pixel[0] - expected.blue), 24) << x << ", " << y;
    }
    for (std::ptrdiff_t y = 0; y < 32; ++y) {
        EXPECT_TRUE(std::all_of(buffer.begin() + y * kStride + 96,
                                buffer.begin() + (y + 1) * kStride,
                                [](std::uint8_t b) { return b == kUntouched; }));
    }
}

TEST(PictureDecodingTest, GreyJpegPicturesDecodeAsGrey) {
    QImage grey(8, 8, QImage::Format_Grayscale8);
    grey.fill(QColor(90, 90, 90));
    QByteArray encoded;
    QBuffer device(&encoded);
    ASSERT_TRUE(grey.save(&device, "JPEG", 95));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded.data()),
                                              static_cast<std::size_t>(encoded.size()));
    RemoteFrame frame = FrameOf(8, 8);
    PictureDecoder decoder;
    ASSERT_TRUE(decoder.DecodeUprightPicture(bytes, kJpeg, *FrameRectangle(frame, 0, 0, 8, 8)));
    const Rgb seen = FrameColour(frame, 3, 3);
    EXPECT_NEAR(seen.red, 90, 3);
    EXPECT_EQ(seen.green, seen.red);
    EXPECT_EQ(seen.blue, seen.red);
}

// Pictures of the server's three kinds, for the refusals.
struct SentPicture {
    const char* name;
    std::uint8_t format;
    int width;
    int height;
    Bytes bytes;
};

SentPicture Sent(const char* name, const StoredPicture& picture, server::PictureMode mode) {
    return {name, mode.useJpeg ? kJpeg : kPng, picture.width, picture.height,
            Encode(picture, mode)};
}

std::vector<SentPicture> SentPictures() {
    return {
        Sent("palette PNG", test::ColourCountPicture(12, 5), {}),
        Sent("RGB PNG", test::QuadrantPicture(32, 32, true, true), {}),
        Sent("JPEG", test::QuadrantPicture(32, 32, true, false), {true, 50}),
    };
}

TEST(PictureDecodingTest, CutPicturesAreRefusedAndDrawNothing) {
    PictureDecoder decoder;
    for (const SentPicture& picture : SentPictures()) {
        SCOPED_TRACE(picture.name);
        RemoteFrame frame = FrameOf(picture.width, picture.height);
        const PictureTarget target = *FrameRectangle(frame, 0, 0, picture.width, picture.height);
        for (std::size_t length = 0; length < picture.bytes.size(); ++length) {
            ASSERT_FALSE(decoder.DecodeUprightPicture(std::span(picture.bytes.data(), length),
                                                      picture.format, target))
                << length << " of " << picture.bytes.size() << " bytes";
            ASSERT_TRUE(Untouched(frame)) << length << " of " << picture.bytes.size() << " bytes";
        }
        EXPECT_TRUE(decoder.DecodeUprightPicture(picture.bytes, picture.format, target));
    }
}

TEST(PictureDecodingTest, DamagedOrMismatchedPicturesAreRefusedAndDrawNothing) {
    PictureDecoder decoder;
    for (const SentPicture& picture : SentPictures()) {
        SCOPED_TRACE(picture.name);
        const int width = picture.width;
        const int height = picture.height;
        RemoteFrame frame = FrameOf(width + 1, height + 1);
        const PictureTarget fits = *FrameRectangle(frame, 0, 0, width, height);
        Bytes damaged = picture.bytes;
        // PNG: the checksum of the header chunk; JPEG: the start-of-image marker.
        damaged[picture.format == kPng ? 30 : 1] ^= 0x01;
        const std::uint8_t otherFormat = picture.format == kPng ? kJpeg : kPng;
        struct Case {
            const char* name;
            const Bytes& bytes;
            std::uint8_t format;
            PictureTarget target;
        };
        const Case cases[] = {
            {"damaged", damaged, picture.format, fits},
            {"wider target", picture.bytes, picture.format,
             *FrameRectangle(frame, 0, 0, width + 1, height)},
            {"higher target", picture.bytes, picture.format,
             *FrameRectangle(frame, 0, 0, width, height + 1)},
            {"narrower target", picture.bytes, picture.format,
             *FrameRectangle(frame, 0, 0, width - 1, height)},
            {"the other format", picture.bytes, otherFormat, fits},
            {"an unknown format", picture.bytes, 2, fits},
            {"no target", picture.bytes, picture.format, PictureTarget{}},
        };
        for (const Case& test : cases) {
            EXPECT_FALSE(decoder.DecodeUprightPicture(test.bytes, test.format, test.target))
                << test.name;
            EXPECT_TRUE(Untouched(frame)) << test.name;
        }
    }
}

}  // namespace
}  // namespace tavrix::client
