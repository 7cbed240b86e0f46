// What the settings files of both programs share: the mark of a valid record and the scramble
// that keeps the password from lying in the file as plain text.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavrix {

inline constexpr std::int32_t SETTINGS_MAGIC = 1331;

inline constexpr int kPasswordFieldSize = 64;

inline constexpr std::int32_t kScrambleEndMark = -1;

// Byte i of a password field changes by the low byte of entry i, up to the end mark. Both
// programs must carry this table unchanged, or neither reads the other's files.
// clang-format off
inline constexpr std::array<std::int32_t, 44> kScrambleKeys = {
    1239273601, 1135346213, 1041839588, 1751565498,  814158917,  494113176, 1287173799,
     766600225, 1042536743, 1159810894,  763807077, 1919962058, 1817341163, 1795517045,
     906222003,  599883610, 1808026034, 1845763718, 1391403483, 1303522002, 1260396236,
    1670793699, 1384576559,  155757740, 1098046500,  256417964, 1549494188,  463612317,
    1269644158,  258758378,  938926053,  733580329,  341120688, 1312830148,  738234266,
     389942268, 1095635993, 1728369265,  842838486, 1436958141,  248107149,  585905553,
    1933677793,
    kScrambleEndMark,
};
// clang-format on

// In place: Scramble adds the keys to the field's leading bytes, Unscramble subtracts them. This
// is no protection; it only keeps the password from being read at a glance.
void ScramblePassword(std::span<char, kPasswordFieldSize> field);
void UnscramblePassword(std::span<char, kPasswordFieldSize> field);

}  // namespace tavrix
