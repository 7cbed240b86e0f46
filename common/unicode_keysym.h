// The X keysym that types a Unicode character: Latin-1's printable characters are their own
// keysyms, every other character is 0x01000000 plus its code point. The page's keysymOfCodePoint
// (web/wire.js) follows the same rule.
#pragma once

#include <cstdint>

namespace tavrix {

constexpr std::uint32_t KeysymOfCodePoint(char32_t codePoint) {
    const bool latin1 =
        (codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF);
    return latin1 ? static_cast<std::uint32_t>(codePoint)
                  : 0x01000000U + static_cast<std::uint32_t>(codePoint);
}

static_assert(KeysymOfCodePoint(U'a') == 0x61 && KeysymOfCodePoint(U'\u00e9') == 0xE9);
static_assert(KeysymOfCodePoint(U'\u20ac') == 0x010020AC && KeysymOfCodePoint(0x9F) == 0x0100009F);

}  // namespace tavrix
