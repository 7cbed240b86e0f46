#include "formatted_text.h"

#include <cstdio>

namespace tavrix {

std::string FormatText(const char* format, std::va_list arguments) {
    char text[kMaxFormattedTextLength + 1];
    std::vsnprintf(text, sizeof(text), format, arguments);
    return text;
}

}  // namespace tavrix
