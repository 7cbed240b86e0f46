#include "connect_fields.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "text_field.h"

namespace tavrix::client {

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

int PortFromText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Grows no further once past the range of int, so it never overflows.
    constexpr std::int64_t kBeyondInt = std::int64_t{INT_MAX} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), kBeyondInt);
    }
    if (negative) {
        return static_cast<int>(std::max(-value, std::int64_t{INT_MIN}));
    }
    return static_cast<int>(std::min(value, std::int64_t{INT_MAX}));
}

void StoreConnectFields(std::string_view host, std::string_view portText, std::string_view password,
                        ClientConfig& config) {
    StoreTextField(host, config.host);
    config.port = PortFromText(portText);
    StoreTextField(password, config.password);
}

}  // namespace tavrix::client
