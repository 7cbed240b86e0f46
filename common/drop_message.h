// The reason a peer gives when it ends the connection (PTYPE_DROPMESSAGE).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavrix {

// The text to report for a received drop message: the text up to its zero byte when that byte
// lies within the first 256 bytes, "NULL drop message" for an empty payload, and
// "Bad drop message" otherwise. The text is shown as it stands, never used as a format.
std::string DropMessageText(std::span<const std::uint8_t> payload);

}  // namespace tavrix
