#include "image_decoders.h"

#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "encoded_images.h"

namespace tavrix::client {
namespace {

using test::Bytes;

// A different colour in each quadrant and a distinct value in every channel, so that swapped
// sides, rows or channels show. channels bytes per pixel; a fourth channel counts along the row.
Bytes QuadrantPattern(int width, int height, int channels) {
    static constexpr std::uint8_t kQuadrants[4][3] = {
        {200, 30, 60}, {20, 180, 90}, {40, 70, 220}, {230, 210, 20}};
    Bytes bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& colour = kQuadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            for (int c = 0; c < channels; ++c) {
                bytes.push_back(c < 3 ? colour[c] : static_cast<std::uint8_t>(x * 3 + y));
            }
        }
    }
    return bytes;
}

// Test images are written with the libraries directly, independently of the code under test.

// format is one of libpng's simplified formats; samples holds 2-byte values for linear (16-bit)
// formats, palette indices for colour-mapped ones.
Bytes WritePng(int width, int height, png_uint_32 format, const void* samples,
               const void* colourMap = nullptr, int colourMapEntries = 0) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colourMapEntries);
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, samples, 0, colourMap));
    Bytes png(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, samples, 0, colourMap));
    png.resize(size);
    return png;
}

std::size_t FindMarker(const Bytes& jpeg, std::uint8_t marker) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) {
            return i;
        }
    }
    ADD_FAILURE() << "no marker " << int{marker};
    return 0;
}

void PutBigEndian16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void PutBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    PutBigEndian16(bytes, at, value >> 16);
    PutBigEndian16(bytes, at + 2, value & 0xFFFF);
}

// A small real JPEG whose frame header claims another size.
Bytes JpegClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes jpeg = test::EncodeJpegSamples(8, 8, 3, QuadrantPattern(8, 8, 3));
    const std::size_t frame = FindMarker(jpeg, 0xC0);
    PutBigEndian16(jpeg, frame + 5, height);
    PutBigEndian16(jpeg, frame + 7, width);
    return jpeg;
}

// A small real PNG whose header chunk claims another size, with its checksum made good.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
    const Bytes pixel = QuadrantPattern(1, 1, 3);
    Bytes png = WritePng(1, 1, PNG_FORMAT_RGB, pixel.data());
    constexpr std::size_t kHeaderType = 12;  // after the signature and the chunk's length
    PutBigEndian32(png, kHeaderType + 4, width);
    PutBigEndian32(png, kHeaderType + 8, height);
    PutBigEndian32(png, kHeaderType + 17,
                   static_cast<std::uint32_t>(crc32(0, png.data() + kHeaderType, 17)));
    return png;
}

using Decoder = bool (*)(const std::uint8_t*, std::int32_t, ImageLimit, DecodedImage&);

// What the tests decode against: only the decoders' own limits apply.
constexpr ImageLimit kNoLimit{UINT32_MAX, UINT32_MAX};

// Decodes the first length bytes from a heap copy of exactly that size, so that a read past the
// end is an AddressSanitizer report.
bool Decode(Decoder decoder, const Bytes& bytes, DecodedImage& out, std::size_t length = SIZE_MAX) {
    const Bytes data(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
    return decoder(data.data(), static_cast<std::int32_t>(data.size()), kNoLimit, out);
}

// What a failed decode must leave as it was.
DecodedImage Untouched() {
    return DecodedImage{7, 9, Bytes{1, 2, 3}};
}

void ExpectUntouched(const DecodedImage& image) {
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.height, 9u);
    EXPECT_EQ(image.pixels, (Bytes{1, 2, 3}));
}

void ExpectRefused(Decoder decoder, const Bytes& bytes, std::size_t length = SIZE_MAX) {
    DecodedImage image = Untouched();
    EXPECT_FALSE(Decode(decoder, bytes, image, length));
    ExpectUntouched(image);
}

// The pixels of samples with channels per pixel as the decoders give them: 4 bytes, alpha 255
// unless the image has its own.
Bytes AsDecoded(const Bytes& samples, int channels) {
    Bytes pixels;
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(channels)) {
        pixels.insert(pixels.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
                      samples.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        pixels.push_back(channels == 4 ? samples[i + 3] : 255);
    }
    return pixels;
}

TEST(JpegDecoderTest, ThreeChannelBlockGivesFullSizeOpaquePixelsInTheImagesChannelOrder) {
    const Bytes samples = QuadrantPattern(32, 32, 3);
    DecodedImage image;
    ASSERT_TRUE(Decode(&DecodeJpegImage, test::EncodeJpegSamples(32, 32, 3, samples), image));
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 32u);
    const Bytes expected = AsDecoded(samples, 3);
    ASSERT_EQ(image.pixels.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Pixels at the quadrants' borders blur; those inside keep their colour.
        const std::size_t pixel = i / 4;
        const std::size_t x = pixel % 32;
        const std::size_t y = pixel / 32;
        if (i % 4 == 3) {
            ASSERT_EQ(image.pixels[i], 255) << "pixel " << pixel;
        } else if (x % 16 >= 4 && x % 16 < 12 && y % 16 >= 4 && y % 16 < 12) {
            ASSERT_NEAR(image.pixels[i], expected[i], 12) << "pixel " << pixel;
        }
    }
}

TEST(JpegDecoderTest, GreyImageRepeatsItsLevelInEveryColourChannel) {
    Bytes samples;
    for (int i = 0; i < 16 * 16; ++i) {
        samples.push_back(i < 16 * 8 ? 40 : 200);  // dark top half, light bottom half
    }
    DecodedImage image;
    ASSERT_TRUE(Decode(&DecodeJpegImage, test::EncodeJpegSamples(16, 16, 1, samples), image));
    ASSERT_EQ(image.pixels.size(), 16u * 16 * 4);
    for (const auto& [pixel, level] : {std::pair{2 * 16 + 4, 40}, std::pair{12 * 16 + 10, 200}}) {
        const std::uint8_t* bytes = &image.pixels[static_cast<std::size_t>(pixel) * 4];
        EXPECT_NEAR(bytes[0], level, 6);
        EXPECT_EQ(bytes[1], bytes[0]);
        EXPECT_EQ(bytes[2], bytes[0]);
        EXPECT_EQ(bytes[3], 255);
    }
}

TEST(JpegDecoderTest, CutInsideTheImageDataStillGivesAFullSizeImageButCutHeadersFail) {
    Bytes noise(64 * 64 * 3);
    std::uint32_t seed = 5;
    for (std::uint8_t& byte : noise) {
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    const Bytes jpeg = test::EncodeJpegSamples(64, 64, 3, noise);
    const std::size_t scan = FindMarker(jpeg, 0xDA);
    ASSERT_GT(jpeg.size(), scan + 200);

    DecodedImage image;
    ASSERT_TRUE(Decode(&DecodeJpegImage, jpeg, image, scan + (jpeg.size() - scan) / 2));
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 64u);
    EXPECT_EQ(image.pixels.size(), 64u * 64 * 4);

    ExpectRefused(&DecodeJpegImage, jpeg, FindMarker(jpeg, 0xC4) + 10);
    ExpectRefused(&DecodeJpegImage, jpeg, scan);

    // A failure leaves nothing behind for the next decode.
    ASSERT_TRUE(Decode(&DecodeJpegImage, jpeg, image));
    EXPECT_EQ(image.width, 64u);
}

TEST(ImageDecodersTest, EmptyGarbageAndMissingInputIsRefusedByBoth) {
    const Bytes garbage = QuadrantPattern(20, 20, 3);
    for (const Decoder decoder : {&DecodeJpegImage, &DecodePngImage}) {
        ExpectRefused(decoder, Bytes{});
        ExpectRefused(decoder, garbage);
        DecodedImage image = Untouched();
        EXPECT_FALSE(decoder(nullptr, 0, kNoLimit, image));
        EXPECT_FALSE(decoder(nullptr, 100, kNoLimit, image));
        EXPECT_FALSE(decoder(garbage.data(), -1, kNoLimit, image));
        ExpectUntouched(image);
    }
    // The signatures alone, nothing after them.
    ExpectRefused(&DecodeJpegImage, Bytes{0xFF, 0xD8});
    ExpectRefused(&DecodePngImage, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
}

// Sizes from the network are checked before anything is allocated for them. Each of these
// would otherwise decode (a JPEG from no data) or allocate by its header's numbers.
TEST(ImageDecodersTest, HostileDimensionsAreRefused) {
    struct Size {
        std::uint32_t width;
        std::uint32_t height;
    };
    for (const Size size : {Size{8200, 8200}, Size{40000, 8}, Size{8, 40000}}) {
        SCOPED_TRACE(testing::Message() << "JPEG " << size.width << "x" << size.height);
        ExpectRefused(&DecodeJpegImage, JpegClaiming(size.width, size.height));
    }
    for (const Size size : {Size{30000, 30000}, Size{40000, 1}, Size{1, 40000}}) {
        SCOPED_TRACE(testing::Message() << "PNG " << size.width << "x" << size.height);
        ExpectRefused(&DecodePngImage, PngClaiming(size.width, size.height));
    }
    // The patched images themselves are sound at a sane size.
    DecodedImage image;
    EXPECT_TRUE(Decode(&DecodeJpegImage, JpegClaiming(300, 200), image));
    EXPECT_EQ(image.width, 300u);
    EXPECT_TRUE(Decode(&DecodePngImage, PngClaiming(1, 1), image));
}

// The caller's limit holds for both sizes and includes the limit itself: a block image may be
// as large as its block, never larger.
TEST(ImageDecodersTest, ImagesLargerThanTheCallersLimitAreRefused) {
    constexpr ImageLimit kBlock{40, 30};
    struct Case {
        int width;
        int height;
        bool fits;
    };
    for (const Case c : {Case{40, 30, true}, Case{41, 30, false}, Case{40, 31, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Bytes samples = QuadrantPattern(c.width, c.height, 3);
        const Bytes jpeg = test::EncodeJpegSamples(c.width, c.height, 3, samples);
        const Bytes png = WritePng(c.width, c.height, PNG_FORMAT_RGB, samples.data());
        for (const auto& [decoder, bytes] :
             {std::pair{&DecodeJpegImage, &jpeg}, std::pair{&DecodePngImage, &png}}) {
            DecodedImage image = Untouched();
            const bool decoded =
                decoder(bytes->data(), static_cast<std::int32_t>(bytes->size()), kBlock, image);
            EXPECT_EQ(decoded, c.fits);
            if (!c.fits) {
                ExpectUntouched(image);
            }
        }
    }
}

TEST(PngDecoderTest, RgbAndRgbaKeepTheirExactPixelsAndAlpha) {
    // Wider than any viewport: clipping is the frame's business.
    struct Case {
        png_uint_32 format;
        int channels;
    };
    for (const Case c : {Case{PNG_FORMAT_RGB, 3}, Case{PNG_FORMAT_RGBA, 4}}) {
        SCOPED_TRACE(c.channels);
        const Bytes samples = QuadrantPattern(331, 7, c.channels);
        DecodedImage image;
        ASSERT_TRUE(Decode(&DecodePngImage, WritePng(331, 7, c.format, samples.data()), image));
        EXPECT_EQ(image.width, 331u);
        EXPECT_EQ(image.height, 7u);
        EXPECT_EQ(image.pixels, AsDecoded(samples, c.channels));
    }
}

TEST(PngDecoderTest, PaletteGreyAnd16BitImagesAreRefused) {
    const Bytes grey(8 * 8, 128);
    const Bytes greyAlpha(8 * 8 * 2, 128);
    const std::vector<std::uint16_t> deep(8 * 8 * 3, 40000);
    const Bytes indices(8 * 8, 1);
    const Bytes colourMap = {10, 20, 30, 40, 50, 60};
    ExpectRefused(&DecodePngImage, WritePng(8, 8, PNG_FORMAT_GRAY, grey.data()));
    ExpectRefused(&DecodePngImage, WritePng(8, 8, PNG_FORMAT_GA, greyAlpha.data()));
    ExpectRefused(&DecodePngImage, WritePng(8, 8, PNG_FORMAT_LINEAR_RGB, deep.data()));
    ExpectRefused(&DecodePngImage,
                  WritePng(8, 8, PNG_FORMAT_RGB_COLORMAP, indices.data(), colourMap.data(), 2));
}

TEST(PngDecoderTest, CutImageFailsAndTheNextCompleteOneDecodes) {
    const Bytes samples = QuadrantPattern(40, 30, 3);
    const Bytes png = WritePng(40, 30, PNG_FORMAT_RGB, samples.data());
    for (const std::size_t length : {png.size() - 1, png.size() / 2, std::size_t{20}}) {
        SCOPED_TRACE(length);
        ExpectRefused(&DecodePngImage, png, length);
        DecodedImage image;
        ASSERT_TRUE(Decode(&DecodePngImage, png, image));
        EXPECT_EQ(image.pixels, AsDecoded(samples, 3));
    }
}

}  // namespace
}  // namespace tavrix::client
