#include "settings_scramble.h"

#include <gtest/gtest.h>

#include <array>

namespace tavrix {
namespace {

using Field = std::array<char, kPasswordFieldSize>;

// The low bytes of the agreed key values, worked out apart from the table in the code.
constexpr std::array<unsigned char, 43> kKeyLowBytes = {
    0x81, 0x25, 0xE4, 0xBA, 0x45, 0x98, 0xA7, 0x21, 0x27, 0x4E, 0x65, 0xCA, 0xEB, 0x75, 0xB3,
    0x5A, 0xB2, 0x86, 0xDB, 0xD2, 0xCC, 0xE3, 0x2F, 0xAC, 0x24, 0xAC, 0xAC, 0x9D, 0x7E, 0xEA,
    0xE5, 0x29, 0xB0, 0xC4, 0x9A, 0xFC, 0x19, 0x71, 0xD6, 0xBD, 0x8D, 0x91, 0xE1};

unsigned char Byte(char c) {
    return static_cast<unsigned char>(c);
}

TEST(SettingsScrambleTest, EmptyPasswordBecomesTheKeyLowBytesThenZeros) {
    Field field{};
    ScramblePassword(field);
    for (int i = 0; i < kPasswordFieldSize; ++i) {
        const unsigned char expected = i < 43 ? kKeyLowBytes[i] : 0;
        EXPECT_EQ(Byte(field[i]), expected) << "byte " << i;
    }
}

TEST(SettingsScrambleTest, AddsModulo256OverTheFirst43BytesAndUnscrambleUndoesIt) {
    const unsigned char fills[] = {0x01, 0x7F, 0x80, 0xFF};
    for (const unsigned char fill : fills) {
        SCOPED_TRACE(testing::Message() << "every byte " << int{fill});
        Field plain;
        plain.fill(static_cast<char>(fill));
        Field field = plain;
        ScramblePassword(field);
        for (int i = 0; i < kPasswordFieldSize; ++i) {
            const unsigned char expected =
                i < 43 ? static_cast<unsigned char>(fill + kKeyLowBytes[i]) : fill;
            EXPECT_EQ(Byte(field[i]), expected) << "byte " << i;
        }
        UnscramblePassword(field);
        EXPECT_EQ(field, plain);
    }
}

}  // namespace
}  // namespace tavrix
