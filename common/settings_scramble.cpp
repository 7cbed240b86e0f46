#include "settings_scramble.h"

namespace tavrix {

static_assert(kScrambleKeys.back() == kScrambleEndMark, "the scramble stops at the end mark");

namespace {

// direction +1 scrambles, -1 undoes it; bytes wrap modulo 256.
void ShiftPassword(std::span<char, kPasswordFieldSize> field, int direction) {
    for (std::size_t i = 0; i < field.size() && kScrambleKeys[i] != kScrambleEndMark; ++i) {
        const int key = kScrambleKeys[i] & 0xFF;
        const int byte = static_cast<unsigned char>(field[i]);
        field[i] = static_cast<char>(static_cast<unsigned char>(byte + direction * key));
    }
}

}  // namespace

void ScramblePassword(std::span<char, kPasswordFieldSize> field) {
    ShiftPassword(field, +1);
}

void UnscramblePassword(std::span<char, kPasswordFieldSize> field) {
    ShiftPassword(field, -1);
}

}  // namespace tavrix
