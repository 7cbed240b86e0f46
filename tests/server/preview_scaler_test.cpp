#include "preview_scaler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "literal_preview.h"

namespace tavrix::server {
namespace {

// A desktop surface as the capture sources write it: stored rows padded to 4 bytes, with
// different bytes everywhere (the padding included) so that a sample taken from the wrong
// place shows.
struct Surface {
    Surface(int w, int h) : width(w), height(h), stride((w * 3 + 3) & ~3) {
        bytes.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
        std::uint32_t seed = static_cast<std::uint32_t>(w * 7919 + h);
        for (std::uint8_t& byte : bytes) {
            seed = seed * 1664525 + 1013904223;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    const std::uint8_t* Pixel(int storedRow, int column) const {
        return bytes.data() + static_cast<std::size_t>(storedRow) * stride + column * 3;
    }
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> Fast(const Surface& desktop, int viewWidth, int viewHeight) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(viewWidth) * viewHeight * 3, 0xEE);
    ScaleDesktopPreview(desktop.bytes.data(), desktop.stride, desktop.width, desktop.height,
                        viewWidth, viewHeight, out.data());
    return out;
}

std::vector<std::uint8_t> Literal(const Surface& desktop, int viewWidth, int viewHeight) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(viewWidth) * viewHeight * 3, 0x11);
    reference::LiteralPreview(desktop.bytes.data(), desktop.stride, desktop.width, desktop.height,
                              viewWidth, viewHeight, out.data());
    return out;
}

const std::uint8_t* OutputPixel(const std::vector<std::uint8_t>& out, int viewWidth, int i, int j) {
    return out.data() + (static_cast<std::size_t>(i) * viewWidth + j) * 3;
}

TEST(PreviewScalerTest, EqualsTheSampleBySampleFilterByteForByte) {
    struct Case {
        int desktopWidth, desktopHeight, viewWidth, viewHeight;
    };
    const Case cases[] = {
        {320, 240, 320, 240},    // scale 1
        {4, 2, 2, 1},            // scale 2
        {1024, 768, 240, 268},   // 4.27 x 2.87: five by three samples
        {1000, 500, 200, 100},   // scale 5: the first samples fall outside
        {1920, 1080, 320, 188},  // a handheld lying sideways
        {3840, 2160, 240, 268}, {1, 1, 1, 1},         {7, 5, 3, 2},
        {13, 977, 5, 31},       {641, 479, 640, 478},  // just above scale 1
        {97, 61, 1, 1},                                // the whole desktop in one pixel
        {2047, 3, 9, 3},        {5, 9, 5, 9},         {1280, 1024, 1280, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.desktopWidth << "x" << c.desktopHeight << " to "
                                        << c.viewWidth << "x" << c.viewHeight);
        const Surface desktop(c.desktopWidth, c.desktopHeight);
        EXPECT_EQ(Fast(desktop, c.viewWidth, c.viewHeight),
                  Literal(desktop, c.viewWidth, c.viewHeight));
    }
}

// The filter's own arithmetic on the examples it is known by, independently of either form.
TEST(PreviewScalerTest, SamplesWhereTheFilterSaysAndAveragesDownward) {
    // Scale 1: one sample at (j - 0.2, i - 0.2), so pixel (i, j) is desktop (i - 1, j - 1) and
    // row 0 and column 0 repeat the desktop's.
    const Surface same(6, 4);
    const std::vector<std::uint8_t> copy = Fast(same, 6, 4);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 6; ++j) {
            const std::uint8_t* expected = same.Pixel(i > 0 ? i - 1 : 0, j > 0 ? j - 1 : 0);
            const std::uint8_t* got = OutputPixel(copy, 6, i, j);
            EXPECT_EQ(std::vector(got, got + 3), std::vector(expected, expected + 3))
                << "pixel " << i << ", " << j;
        }
    }

    // 4 x 2 to 2 x 1: pixel 0 is four samples of (0, 0); pixel 1 two each of columns 1 and 2,
    // averaged with the remainder dropped.
    Surface small(4, 2);
    const std::uint8_t row0[12] = {10, 20, 30, 7, 8, 9, 10, 11, 13, 0, 0, 0};
    std::copy(row0, row0 + 12, small.bytes.begin());
    const std::vector<std::uint8_t> halved = Fast(small, 2, 1);
    EXPECT_EQ(std::vector(halved.begin(), halved.begin() + 3),
              (std::vector<std::uint8_t>{10, 20, 30}));
    EXPECT_EQ(std::vector(halved.begin() + 3, halved.end()), (std::vector<std::uint8_t>{8, 9, 11}));

    // Scale 5: pixel (0, 0) counts 16 of its 25 samples, all of desktop pixel (0, 0).
    const Surface large(1000, 500);
    const std::vector<std::uint8_t> fifth = Fast(large, 200, 100);
    EXPECT_EQ(std::vector(fifth.begin(), fifth.begin() + 3),
              std::vector(large.Pixel(0, 0), large.Pixel(0, 0) + 3));
}

}  // namespace
}  // namespace tavrix::server
