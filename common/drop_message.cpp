#include "drop_message.h"

#include <algorithm>

#include "wire_protocol.h"

namespace tavrix {

std::string DropMessageText(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return "NULL drop message";
    }
    const auto searched =
        payload.first(std::min<std::size_t>(payload.size(), kMaxDropTextLength + 1));
    const auto zero = std::find(searched.begin(), searched.end(), std::uint8_t{0});
    if (zero == searched.end()) {
        return "Bad drop message";
    }
    return std::string(searched.begin(), zero);
}

}  // namespace tavrix
