#include "pixel_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrix::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ConversionCase {
    const char* name;
    PixelFormat format;
    int bytesPerLine;
    Bytes topDown;  // 2 x 2 pixels, top line first
    Bytes stored;   // blue, green, red; bottom line first; rows of 8 bytes (6 + padding)
};

// The stored rows all cases but the 16-bit one expect: top line (1,2,3)(4,5,6) as blue, green,
// red, bottom line (7,8,9)(10,11,12); the padding bytes stay as they were (0xEE).
const Bytes kCountingUp = {7, 8, 9, 10, 11, 12, 0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 0xEE, 0xEE};

TEST(PixelConversion, ReadsEachLayoutAndPutsTheBottomLineFirst) {
    const ConversionCase cases[] = {
        {"32 bits, blue green red padding",
         {32, false, 0xFF0000, 0x00FF00, 0x0000FF},
         8,
         {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0},
         kCountingUp},
        {"32 bits, most significant byte first",
         {32, true, 0xFF0000, 0x00FF00, 0x0000FF},
         8,
         {0, 3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10},
         kCountingUp},
        {"32 bits, red in the low byte",
         {32, false, 0x0000FF, 0x00FF00, 0xFF0000},
         8,
         {3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0},
         kCountingUp},
        {"24 bits with padded lines",
         {24, false, 0xFF0000, 0x00FF00, 0x0000FF},
         8,
         {1, 2, 3, 4, 5, 6, 0x55, 0x55, 7, 8, 9, 10, 11, 12, 0x55, 0x55},
         kCountingUp},
        {"16 bits, 5-6-5, narrow channels widened",
         {16, false, 0xF800, 0x07E0, 0x001F},
         4,
         // top: pure red, pure green; bottom: pure blue, (16, 32, 8) of (31, 63, 31)
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x08, 0x84},
         {255, 0, 0, 65, 129, 131, 0xEE, 0xEE, 0, 0, 255, 0, 255, 0, 0xEE, 0xEE}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(IsConvertible(c.format));
        Bytes surface(16, 0xEE);
        ConvertToStoredRows(c.topDown.data(), c.bytesPerLine, c.format, 2, 2, surface.data(), 8);
        EXPECT_EQ(surface, c.stored);
    }
}

// A copy that memory holds bottom line first is read from its top line upwards.
TEST(PixelConversion, ReadsLinesThatLieUpwardsInMemory) {
    const Bytes bottomUp = {7, 8, 9, 0, 10, 11, 12, 0, 1, 2, 3, 0, 4, 5, 6, 0};
    Bytes surface(16, 0xEE);
    ConvertToStoredRows(bottomUp.data() + 8, -8,
                        PixelFormat{32, false, 0xFF0000, 0x00FF00, 0x0000FF}, 2, 2, surface.data(),
                        8);
    EXPECT_EQ(surface, kCountingUp);
}

TEST(PixelConversion, RefusesLayoutsItCannotRead) {
    const PixelFormat cases[] = {
        {4, false, 0x8, 0x4, 0x2},         // less than a byte
        {12, false, 0xF00, 0x0F0, 0x00F},  // not whole bytes
        {40, false, 0xFF0000, 0x00FF00, 0x0000FF},
        {32, false, 0, 0, 0},  // a palette, not colour masks
        {32, false, 0xFFFFFFFF, 0x00FF00, 0x0000FF},
    };
    for (const PixelFormat& format : cases) {
        EXPECT_FALSE(IsConvertible(format)) << format.bitsPerPixel << " bits";
    }
}

}  // namespace
}  // namespace tavrix::platform
