#include "connect_fields.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "client_config.h"

namespace tavrix::client {

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A byte that continues a UTF-8 character, never the start of one.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

template <std::size_t Size>
void CopyField(std::string_view text, char (&field)[Size]) {
    const std::string cut = CutText(text, Size - 1);
    std::memset(field, 0, Size);
    std::memcpy(field, cut.data(), cut.size());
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

std::string CutText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    std::size_t end = maxBytes;
    while (end > 0 && IsContinuationByte(text[end])) {
        --end;
    }
    return std::string(text.substr(0, end));
}

void StoreConnectFields(std::string_view host, std::string_view portText,
                        std::string_view password) {
    CopyField(host, clientConfig.host);
    clientConfig.port = PortFromText(portText);
    CopyField(password, clientConfig.password);
}

}  // namespace tavrix::client
