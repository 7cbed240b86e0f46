// Texts from the peer written to standard error, where a terminal may show them.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// The text with every control character (bytes below 0x20, and 0x7F) replaced by '?', so that a
// peer's text cannot move the cursor, clear the screen or fake further lines.
std::string MaskControlCharacters(std::string_view text);

}  // namespace tavrix
