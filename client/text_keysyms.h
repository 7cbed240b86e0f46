// Text that no US virtual key types (a character of another keyboard, or what an input method
// commits) sent as keysyms, one press and release per character, to a server whose grant names
// keysyms.
#pragma once

#include <cstdint>
#include <string_view>

#include "server_link.h"

namespace tavrix::client {

// The keysym that types a Unicode character: Latin-1's printable characters are their own
// keysyms, every other character 0x01000000 above its code point.
constexpr std::uint32_t KeysymOfCodePoint(char32_t codePoint) {
    return (codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF)
               ? codePoint
               : 0x01000000 + codePoint;
}

// Sends each character of text as PTYPE_KEYSYMINPUT, press and release, when link is connected
// under a grant that names keysyms. Control characters and what is no Unicode character
// (surrogates, code points above 0x10FFFF) type nothing and are left out.
void SendTextAsKeysyms(ServerLink& link, std::u32string_view text);

// The link takes keysyms: connected under a grant that names them.
bool TakesKeysyms(const ServerLink& link);

}  // namespace tavrix::client
