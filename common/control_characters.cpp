#include "control_characters.h"

namespace tavrix {

std::string MaskControlCharacters(std::string_view text) {
    std::string masked(text);
    for (char& c : masked) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return masked;
}

}  // namespace tavrix
