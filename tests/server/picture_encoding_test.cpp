#include "picture_encoding.h"

#include <gtest/gtest.h>

#include <QImage>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "process_memory.h"
#include "stored_pictures.h"

namespace tavrix::server {
namespace {

using test::ColourCountPicture;
using test::QuadrantPicture;
using test::Rgb;
using test::StoredPicture;

constexpr std::uint8_t kUntouched = 0xEE;
constexpr std::size_t kGuardBytes = 64;

// PNG's header fields, at fixed places after the signature and the IHDR chunk's head.
constexpr std::size_t kBitDepthOffset = 24;
constexpr std::size_t kColourTypeOffset = 25;
constexpr std::uint8_t kPaletteType = 3;
constexpr std::uint8_t kRgbType = 2;

StoredRect RectOf(const StoredPicture& picture) {
    return StoredRect{picture.Top(), picture.Stride(), picture.width, picture.height};
}

// A buffer of capacity bytes followed by guard bytes that no encode may touch.
struct Output {
    explicit Output(std::size_t room) : capacity(room), bytes(room + kGuardBytes, kUntouched) {}
    std::span<std::uint8_t> Span() { return {bytes.data(), capacity}; }
    bool Untouched(std::size_t from) const {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                           [](std::uint8_t b) { return b == kUntouched; });
    }
    std::size_t capacity;
    std::vector<std::uint8_t> bytes;
};

Output RoomFor(const StoredPicture& picture) {
    return Output(static_cast<std::size_t>(UprightPictureCapacity(picture.width, picture.height)));
}

// Decoded by Qt's own reader, which knows nothing of our layout.
QImage StandardDecode(const Output& output, const EncodedPicture& encoded) {
    return QImage::fromData(output.bytes.data(), encoded.length,
                            encoded.format == kJpegPicture ? "JPEG" : "PNG");
}

Rgb ColourOf(const QImage& image, int x, int y) {
    const QRgb pixel = image.pixel(x, y);
    return Rgb{static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
               static_cast<std::uint8_t>(qBlue(pixel))};
}

struct ColourCountCase {
    int colours;
    std::uint8_t colourType;
    std::uint8_t bitDepth;
};

// Every boundary of the palette's bit depths, and the first count that needs RGB.
constexpr ColourCountCase kColourCounts[] = {
    {1, kPaletteType, 1},  {2, kPaletteType, 1},   {3, kPaletteType, 2},
    {4, kPaletteType, 2},  {5, kPaletteType, 4},   {16, kPaletteType, 4},
    {17, kPaletteType, 8}, {256, kPaletteType, 8}, {257, kRgbType, 8},
};

TEST(PictureEncodingTest, EachColourCountGetsTheSmallestPngThatHoldsItExactly) {
    // One encoder for all, as a connection keeps it: nothing of one picture may leak into the
    // next.
    PictureEncoder encoder;
    for (const int width : {1, 7, 33}) {
        for (const ColourCountCase& test : kColourCounts) {
            SCOPED_TRACE(testing::Message() << test.colours << " colours, width " << width);
            const StoredPicture picture = ColourCountPicture(width, test.colours);
            Output output = RoomFor(picture);
            const EncodedPicture encoded =
                encoder.EncodeUprightPicture(RectOf(picture), PictureMode{}, output.Span());
            ASSERT_EQ(encoded.status, PictureStatus::kWritten);
            EXPECT_EQ(encoded.format, kPngPicture);
            EXPECT_TRUE(output.Untouched(static_cast<std::size_t>(encoded.length)));
            EXPECT_EQ(output.bytes[kColourTypeOffset], test.colourType);
            EXPECT_EQ(output.bytes[kBitDepthOffset], test.bitDepth);

            const QImage image = StandardDecode(output, encoded);
            ASSERT_EQ(image.width(), picture.width);
            ASSERT_EQ(image.height(), picture.height);
            for (int y = 0; y < picture.height; ++y) {
                for (int x = 0; x < picture.width; ++x) {
                    ASSERT_EQ(ColourOf(image, x, y), picture.At(x, y)) << x << ", " << y;
                }
            }
        }
    }
}

struct OrientationCase {
    const char* name;
    PictureMode mode;
    bool manyColours;  // more than 256 colours: an RGB PNG in PNG mode
    bool bottomUp;
    int tolerance;  // JPEG's loss
};

constexpr OrientationCase kOrientations[] = {
    {"palette PNG, bottom-up", PictureMode{false, 0}, false, true, 0},
    {"palette PNG, top-down", PictureMode{false, 0}, false, false, 0},
    {"RGB PNG, bottom-up", PictureMode{false, 0}, true, true, 0},
    {"RGB PNG, top-down", PictureMode{false, 0}, true, false, 0},
    {"JPEG, bottom-up", PictureMode{true, 90}, false, true, 24},
    {"JPEG, top-down", PictureMode{true, 90}, false, false, 24},
};

TEST(PictureEncodingTest, AStandardDecoderReadsRedWhereRedWasTopLineFirst) {
    PictureEncoder encoder;
    for (const OrientationCase& test : kOrientations) {
        SCOPED_TRACE(test.name);
        const StoredPicture picture = QuadrantPicture(33, 32, test.bottomUp, test.manyColours);
        Output output = RoomFor(picture);
        const EncodedPicture encoded =
            encoder.EncodeUprightPicture(RectOf(picture), test.mode, output.Span());
        ASSERT_EQ(encoded.status, PictureStatus::kWritten);
        EXPECT_EQ(encoded.format, test.mode.useJpeg ? kJpegPicture : kPngPicture);
        if (!test.mode.useJpeg) {
            EXPECT_EQ(output.bytes[kColourTypeOffset], test.manyColours ? kRgbType : kPaletteType);
        }
        const QImage image = StandardDecode(output, encoded);
        ASSERT_EQ(image.size(), QSize(picture.width, picture.height));
        // The middle of each quadrant, then every pixel where the picture is lossless.
        for (const auto& [x, y] : {std::pair{8, 8}, {24, 8}, {8, 24}, {24, 24}}) {
            const Rgb expected = picture.At(x, y);
            const Rgb seen = ColourOf(image, x, y);
            EXPECT_LE(std::abs(seen.red - expected.red), test.tolerance) << x << ", " << y;
            EXPECT_LE(std::abs(seen.green - expected.green), test.tolerance) << x << ", " << y;
            EXPECT_LE(std::abs(seen.blue - expected.blue), test.tolerance) << x << ", " << y;
        }
        for (int y = 0; test.tolerance == 0 && y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                ASSERT_EQ(ColourOf(image, x, y), picture.At(x, y)) << x << ", " << y;
            }
        }
    }
}

TEST(PictureEncodingTest, JpegPicturesAreBaseline) {
    const StoredPicture picture = QuadrantPicture(16, 16, true, false);
    Output output = RoomFor(picture);
    PictureEncoder encoder;
    const EncodedPicture encoded =
        encoder.EncodeUprightPicture(RectOf(picture), PictureMode{true, 75}, output.Span());
    ASSERT_EQ(encoded.status, PictureStatus::kWritten);
    const std::uint8_t baseline[] = {0xFF, 0xC0};
    const auto end = output.bytes.begin() + encoded.length;
    EXPECT_NE(std::search(output.bytes.begin(), end, std::begin(baseline), std::end(baseline)),
              end);
}

struct RefusalCase {
    const char* name;
    bool nullPixels;
    int width;
    int height;
    PictureMode mode;
    PictureStatus status;
};

constexpr RefusalCase kRefusals[] = {
    {"no pixels", true, 4, 4, PictureMode{}, PictureStatus::kNoRectangle},
    {"no width", false, 0, 4, PictureMode{}, PictureStatus::kNoRectangle},
    {"negative height", false, 4, -1, PictureMode{true, 75}, PictureStatus::kNoRectangle},
    {"PNG wider than 65535", false, 65536, 1, PictureMode{}, PictureStatus::kBeyondFormat},
    {"PNG higher than 65535", false, 1, 65536, PictureMode{}, PictureStatus::kBeyondFormat},
    {"JPEG wider than 65500", false, 65501, 1, PictureMode{true, 75}, PictureStatus::kBeyondFormat},
};

TEST(PictureEncodingTest, RectanglesNoPictureCarriesAreRefusedBeforeAPixelIsRead) {
    // The rectangles claim far more than this holds: a read of their pixels would show under
    // the sanitizers.
    const std::vector<std::uint8_t> pixel(3, 0);
    PictureEncoder encoder;
    for (const RefusalCase& test : kRefusals) {
        SCOPED_TRACE(test.name);
        Output output(4096);
        const StoredRect rect{test.nullPixels ? nullptr : pixel.data(), 0, test.width, test.height};
        const EncodedPicture encoded = encoder.EncodeUprightPicture(rect, test.mode, output.Span());
        EXPECT_EQ(encoded.status, test.status);
        EXPECT_EQ(encoded.length, 0);
        EXPECT_TRUE(output.Untouched(0));
        EXPECT_NE(std::string(PictureStatusText(encoded.status)), "written");
    }
}

// Noise: no colour repeats, nothing compresses.
StoredPicture Noise(int width, int height) {
    std::uint32_t seed = 5;
    return test::StorePicture(width, height, true, [&seed](int, int) {
        seed = seed * 1664525 + 1013904223;
        return Rgb{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                   static_cast<std::uint8_t>(seed >> 8)};
    });
}

TEST(PictureEncodingTest, PicturesThatDoNotFitAreRefusedWithoutWritingPastTheBuffer) {
    struct Case {
        const char* name;
        StoredPicture picture;
        PictureMode mode;
    };
    const Case cases[] = {
        {"palette PNG", ColourCountPicture(64, 200), PictureMode{}},
        {"RGB PNG", Noise(40, 40), PictureMode{}},
        {"JPEG", Noise(40, 40), PictureMode{true, 100}},
    };
    PictureEncoder encoder;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Output small(300);
        const EncodedPicture refused =
            encoder.EncodeUprightPicture(RectOf(test.picture), test.mode, small.Span());
        EXPECT_EQ(refused.status, PictureStatus::kNoRoom);
        EXPECT_EQ(refused.length, 0);
        EXPECT_TRUE(small.Untouched(small.capacity));
        // The same encoder goes on with the next picture as if nothing had happened.
        Output ample = RoomFor(test.picture);
        const EncodedPicture written =
            encoder.EncodeUprightPicture(RectOf(test.picture), test.mode, ample.Span());
        EXPECT_EQ(written.status, PictureStatus::kWritten);
        EXPECT_TRUE(ample.Untouched(static_cast<std::size_t>(written.length)));
    }
}

TEST(PictureEncodingTest, TheCapacityHoldsAnyPictureOfItsSize) {
    PictureEncoder encoder;
    for (const auto& [width, height] : {std::pair{1, 1}, {7, 3}, {160, 160}}) {
        for (const PictureMode mode : {PictureMode{}, PictureMode{true, 100}}) {
            SCOPED_TRACE(testing::Message()
                         << width << " x " << height << ", JPEG " << mode.useJpeg);
            const StoredPicture picture = Noise(width, height);
            Output output = RoomFor(picture);
            EXPECT_EQ(encoder.EncodeUprightPicture(RectOf(picture), mode, output.Span()).status,
                      PictureStatus::kWritten);
        }
    }
}

TEST(PictureEncodingTest, ThousandsOfPicturesLeaveTheProcessMemoryAsItWas) {
    if (!test::kResidentMemoryTellsGrowth) {
        GTEST_SKIP() << "resident memory says nothing under AddressSanitizer";
    }
    struct Case {
        StoredPicture picture;
        PictureMode mode;
    };
    const Case cases[] = {
        {Noise(160, 160), PictureMode{}},
        {ColourCountPicture(160, 256), PictureMode{}},
        {Noise(160, 160), PictureMode{true, 90}},
    };
    PictureEncoder encoder;
    Output ample(static_cast<std::size_t>(UprightPictureCapacity(160, 160)));
    Output small(500);
    // Every kind of picture, written and refused for want of room.
    auto encodeAll = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            for (const Case& test : cases) {
                ASSERT_EQ(
                    encoder.EncodeUprightPicture(RectOf(test.picture), test.mode, ample.Span())
                        .status,
                    PictureStatus::kWritten);
                ASSERT_EQ(
                    encoder.EncodeUprightPicture(RectOf(test.picture), test.mode, small.Span())
                        .status,
                    PictureStatus::kNoRoom);
            }
        }
    };
    encodeAll(50);
    const long before = test::ResidentKiB(getpid());
    encodeAll(600);
    const long after = test::ResidentKiB(getpid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 2048) << before << " KiB before, " << after << " KiB after";
}

}  // namespace
}  // namespace tavrix::server
