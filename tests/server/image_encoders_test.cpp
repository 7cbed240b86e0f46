#include "image_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpeg_decode.h"
#include "png_decode.h"

namespace tavrix::server {
namespace {

constexpr std::size_t kGuardBytes = 64;
constexpr std::uint8_t kUntouched = 0xEE;
constexpr std::int32_t kAmple = 1 << 20;

// Packed RGB rows, the first row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
};

// A different colour in each quadrant and a distinct value in every channel, so that swapped
// sides, rows or channels show. Fine detail keeps the PNG from compressing to nothing.
Pixels QuadrantPattern(int width, int height) {
    static constexpr std::uint8_t kQuadrants[4][3] = {
        {200, 30, 60}, {20, 180, 90}, {40, 70, 220}, {230, 210, 20}};
    Pixels pixels{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& colour = kQuadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            for (int c = 0; c < 3; ++c) {
                pixels.bytes.push_back(static_cast<std::uint8_t>(colour[c] + (x * 7 + y) % 5));
            }
        }
    }
    return pixels;
}

// Content that does not compress: the worst case for both formats.
Pixels Noise(int width, int height, std::uint32_t seed = 1) {
    Pixels pixels{width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::uint8_t& byte : pixels.bytes) {
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return pixels;
}

// An output buffer of capacity followed by guard bytes that no encode may touch.
struct Output {
    explicit Output(std::int32_t size)
        : capacity(size), bytes(static_cast<std::size_t>(size) + kGuardBytes, kUntouched) {}
    bool GuardIntact() const {
        return std::all_of(bytes.begin() + capacity, bytes.end(),
                           [](std::uint8_t b) { return b == kUntouched; });
    }
    std::int32_t capacity;
    std::vector<std::uint8_t> bytes;
};

std::int32_t EncodePng(const Pixels& pixels, Output& out) {
    return EncodePngToMemory(pixels.bytes.data(), pixels.width, pixels.height, out.bytes.data(),
                             out.capacity);
}

std::int32_t EncodeJpeg(const Pixels& pixels, Output& out, int quality) {
    return EncodeJpegToMemory(out.bytes.data(), out.capacity, quality, pixels.bytes.data(),
                              pixels.width, pixels.height, 3);
}

// A PNG that decodes to exactly these pixels.
void ExpectPngOf(const Pixels& pixels, const Output& out, std::int32_t length) {
    ASSERT_GT(length, 0);
    test::RgbImage image;
    ASSERT_TRUE(test::DecodeRgbPng(out.bytes.data(), static_cast<std::size_t>(length), image));
    EXPECT_EQ(image.width, pixels.width);
    EXPECT_EQ(image.height, pixels.height);
    EXPECT_EQ(image.pixels, pixels.bytes);
}

using test::JpegPicture;

bool DecodeJpeg(const Output& out, std::int32_t length, JpegPicture& picture) {
    return test::DecodeJpeg(out.bytes.data(), static_cast<std::size_t>(length), picture);
}

// A JPEG of the given size that the library reads to its end without a warning.
void ExpectWholeJpeg(const Output& out, std::int32_t length, int width, int height) {
    ASSERT_GT(length, 0);
    JpegPicture picture;
    ASSERT_TRUE(DecodeJpeg(out, length, picture));
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(picture.height, height);
    EXPECT_EQ(picture.warnings, 0);
}

TEST(PngEncoderTest, StoresExactPixelsInTheOrderGiven) {
    for (const auto& [width, height] :
         {std::pair{37, 23}, std::pair{1, 1}, std::pair{160, 3}, std::pair{5, 160}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const Pixels pixels = QuadrantPattern(width, height);
        Output out(kAmple);
        ExpectPngOf(pixels, out, EncodePng(pixels, out));
    }
}

TEST(PngEncoderTest, ImageThatFillsTheCapacityExactlyIsStoredWholeAndOneByteLessFails) {
    const Pixels pixels = QuadrantPattern(48, 32);
    Output ample(kAmple);
    const std::int32_t length = EncodePng(pixels, ample);
    ASSERT_GT(length, 0);

    Output exact(length);
    EXPECT_EQ(EncodePng(pixels, exact), length);
    EXPECT_TRUE(exact.GuardIntact());
    ExpectPngOf(pixels, exact, length);

    Output tooSmall(length - 1);
    EXPECT_EQ(EncodePng(pixels, tooSmall), -1);
    EXPECT_TRUE(tooSmall.GuardIntact());

    // The failed encode released its target: the next one works.
    Output again(length);
    EXPECT_EQ(EncodePng(pixels, again), length);
}

TEST(PngEncoderTest, RefusesNullPixelsAndEmptyImages) {
    const Pixels pixels = QuadrantPattern(8, 8);
    Output out(kAmple);
    EXPECT_EQ(EncodePngToMemory(nullptr, 8, 8, out.bytes.data(), out.capacity), -1);
    EXPECT_EQ(EncodePngToMemory(pixels.bytes.data(), 0, 8, out.bytes.data(), out.capacity), -1);
    EXPECT_EQ(EncodePngToMemory(pixels.bytes.data(), 8, -1, out.bytes.data(), out.capacity), -1);
    EXPECT_EQ(EncodePngToMemory(pixels.bytes.data(), 8, 8, nullptr, 100), -1);
    ExpectPngOf(pixels, out, EncodePng(pixels, out));
}

TEST(JpegEncoderTest, DecodesToTheRightSizeAndNearTheColoursGiven) {
    const Pixels pixels = QuadrantPattern(64, 48);
    Output out(kAmple);
    const std::int32_t length = EncodeJpeg(pixels, out, 90);
    ExpectWholeJpeg(out, length, 64, 48);

    JpegPicture picture;
    ASSERT_TRUE(DecodeJpeg(out, length, picture));
    ASSERT_EQ(picture.components, 3);
    // The middle of each quadrant, away from the edges that blur.
    for (const auto& [x, y] :
         {std::pair{16, 12}, std::pair{48, 12}, std::pair{16, 36}, std::pair{48, 36}}) {
        for (int c = 0; c < 3; ++c) {
            const std::size_t at = (static_cast<std::size_t>(y) * 64 + x) * 3 + c;
            EXPECT_NEAR(picture.bytes[at], pixels.bytes[at], 12)
                << "x " << x << " y " << y << " channel " << c;
        }
    }
}

TEST(JpegEncoderTest, ImageThatFillsTheCapacityExactlyIsStoredWholeAndNeverCut) {
    const Pixels pixels = Noise(40, 40);
    Output ample(kAmple);
    const std::int32_t length = EncodeJpeg(pixels, ample, 75);
    ASSERT_GT(length, 0);

    Output exact(length);
    EXPECT_EQ(EncodeJpeg(pixels, exact, 75), length);
    EXPECT_TRUE(exact.GuardIntact());
    ExpectWholeJpeg(exact, length, 40, 40);

    // Too small by one byte, by most of the image, and (block size 4) smaller than the headers.
    for (const std::int32_t capacity : {length - 1, length / 2, 48}) {
        SCOPED_TRACE(capacity);
        Output tooSmall(capacity);
        EXPECT_EQ(EncodeJpeg(pixels, tooSmall, 75), 0);
        EXPECT_TRUE(tooSmall.GuardIntact());
    }
    const Pixels tiny = Noise(4, 4);
    Output tinyOut(4 * 4 * 3);
    EXPECT_EQ(EncodeJpeg(tiny, tinyOut, 75), 0);
}

TEST(JpegEncoderTest, LibraryErrorsGiveZeroAndLeaveTheEncoderUsable) {
    const Pixels pixels = QuadrantPattern(16, 16);
    Output out(kAmple);
    const auto encode = [&](const std::uint8_t* data, int width, int height, int components) {
        return EncodeJpegToMemory(out.bytes.data(), out.capacity, 75, data, width, height,
                                  components);
    };
    EXPECT_EQ(encode(pixels.bytes.data(), 0, 16, 3), 0);
    EXPECT_EQ(encode(pixels.bytes.data(), 16, 0, 3), 0);
    EXPECT_EQ(encode(pixels.bytes.data(), 16, 16, 4), 0);
    EXPECT_EQ(encode(nullptr, 16, 16, 3), 0);
    ExpectWholeJpeg(out, encode(pixels.bytes.data(), 16, 16, 3), 16, 16);
}

TEST(JpegEncoderTest, ThatFitsLowersTheQualityUntilTheWholeImageFits) {
    const Pixels pixels = Noise(96, 96);
    Output ample(kAmple);
    const std::int32_t best = EncodeJpeg(pixels, ample, 100);
    const std::int32_t worst = EncodeJpeg(pixels, ample, 0);
    ASSERT_GT(worst, 0);
    ASSERT_LT(worst, best / 2);

    // Fits at the quality asked: the same image as without the search.
    EXPECT_EQ(
        EncodeJpegThatFits(ample.bytes.data(), ample.capacity, 100, pixels.bytes.data(), 96, 96),
        best);

    for (const std::int32_t capacity : {best - 1, best / 2, worst}) {
        SCOPED_TRACE(capacity);
        Output out(capacity);
        const std::int32_t length =
            EncodeJpegThatFits(out.bytes.data(), out.capacity, 100, pixels.bytes.data(), 96, 96);
        EXPECT_GT(length, 0);
        EXPECT_LE(length, capacity);
        EXPECT_TRUE(out.GuardIntact());
        ExpectWholeJpeg(out, length, 96, 96);
    }

    Output hopeless(worst - 1);
    EXPECT_EQ(EncodeJpegThatFits(hopeless.bytes.data(), hopeless.capacity, 100, pixels.bytes.data(),
                                 96, 96),
              0);
    EXPECT_TRUE(hopeless.GuardIntact());
}

// Every block size delivers a complete image of either format, even of content that does not
// compress, in a capacity whose length fits the 16 bits it travels in.
TEST(BlockImageCapacityTest, HoldsACompleteImageAtEveryBlockSize) {
    for (int blockSize = 4; blockSize <= 160; ++blockSize) {
        SCOPED_TRACE(blockSize);
        const std::int32_t capacity = BlockImageCapacity(blockSize);
        ASSERT_LE(capacity, 65535);
        const Pixels pixels = Noise(blockSize, blockSize, static_cast<std::uint32_t>(blockSize));
        Output out(capacity);

        if (blockSize <= kMaxPngBlockSize) {
            ExpectPngOf(pixels, out, EncodePng(pixels, out));
        }
        ExpectWholeJpeg(out,
                        EncodeJpegThatFits(out.bytes.data(), capacity, 100, pixels.bytes.data(),
                                           blockSize, blockSize),
                        blockSize, blockSize);
        EXPECT_TRUE(out.GuardIntact());
    }
}

TEST(BlockImageCapacityTest, PngOfNoiseStopsFittingAboveTheLargestPngBlockSize) {
    const int beyond = kMaxPngBlockSize + 1;
    const Pixels pixels = Noise(beyond, beyond);
    Output out(65535);
    EXPECT_EQ(EncodePng(pixels, out), -1);
    EXPECT_TRUE(out.GuardIntact());
}

// A preview is one image of the client's view: whatever its size, from a view clamped to a
// single pixel to a whole desktop, either format fits whole, even of content that does not
// compress.
TEST(ImageCapacityTest, HoldsACompleteImageAtEveryViewSize) {
    const std::pair<int, int> sizes[] = {{1, 1},   {2, 1},      {1, 2},      {3, 3},
                                         {1, 768}, {1024, 1},   {7, 5},      {240, 268},
                                         {97, 61}, {1024, 768}, {1920, 1080}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const std::int64_t capacity = ImageCapacity(width, height);
        ASSERT_LE(capacity, std::int64_t{kAmple} * 64);
        const Pixels pixels = Noise(width, height, static_cast<std::uint32_t>(width + height));
        Output out(static_cast<std::int32_t>(capacity));

        ExpectPngOf(pixels, out, EncodePng(pixels, out));
        ExpectWholeJpeg(out,
                        EncodeJpegThatFits(out.bytes.data(), out.capacity, 100, pixels.bytes.data(),
                                           width, height),
                        width, height);
        EXPECT_TRUE(out.GuardIntact());
    }
}

}  // namespace
}  // namespace tavrix::server
