#include "text_keysyms.h"

#include <string>

#include "qt_key_codes.h"
#include "unicode_keysym.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

bool TypesSomething(char32_t codePoint) {
    const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return !control && !surrogate && codePoint <= 0x10FFFF;
}

}  // namespace

bool TakesKeysyms(const ServerLink& link) {
    return (link.GrantedFeatures() & kGrantKeysyms) != 0;
}

bool UsKeysTypeText(std::span<const VirtualKey> keys, std::u32string_view text, bool shift) {
    std::u32string typed;
    for (const char32_t codePoint : text) {
        if (TypesSomething(codePoint)) {
            typed.push_back(codePoint);
        }
    }
    if (typed.empty() || keys.size() > 1) {
        return true;
    }
    if (keys.empty()) {
        return false;
    }
    const char32_t usCharacter = UsKeyCharacter(keys.front(), shift);
    return usCharacter == 0 || typed == std::u32string(1, usCharacter);
}

void SendTextAsKeysyms(ServerLink& link, std::u32string_view text) {
    if (!TakesKeysyms(link)) {
        return;
    }
    for (const char32_t codePoint : text) {
        if (!TypesSomething(codePoint)) {
            continue;
        }
        std::uint8_t bytes[sizeof(KeysymInput)];
        WriteRecord(KeysymInput{KeysymOfCodePoint(codePoint), kKeysymPressAndRelease, {}}, bytes);
        link.SendIfConnected(bytes, PTYPE_KEYSYMINPUT, sizeof(bytes));
    }
}

}  // namespace tavrix::client
