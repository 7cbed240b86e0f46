// Texts in the fixed-size fields of the settings records (host names, passwords). Both programs
// cut them the same way: the password digest is taken over the stored bytes, so a password cut
// differently on the two sides could never sign in.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tavrix {

// At most maxBytes of UTF-8 text, cut before a character that would not fit whole.
std::string CutText(std::string_view text, std::size_t maxBytes);

// Fills field with text, cut as CutText cuts it so that a zero byte always follows, and zeros
// behind it: nothing of an earlier, longer text stays behind.
void StoreTextField(std::string_view text, std::span<char> field);

}  // namespace tavrix
