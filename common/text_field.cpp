#include "text_field.h"

#include <algorithm>

namespace tavrix {

namespace {

// A byte that continues a UTF-8 character, never the start of one.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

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

void StoreTextField(std::string_view text, std::span<char> field) {
    if (field.empty()) {
        return;
    }
    const std::string cut = CutText(text, field.size() - 1);
    std::fill(field.begin(), field.end(), '\0');
    std::copy(cut.begin(), cut.end(), field.begin());
}

}  // namespace tavrix
