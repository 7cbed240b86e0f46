// The texts both programs format for their users by printf rules: the server's status line and
// the handheld's notices.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace tavrix {

// A formatted text holds at most this many bytes; a longer one is cut.
inline constexpr std::size_t kMaxFormattedTextLength = 8191;

// Formats by printf rules, with the arguments a variadic caller was given.
[[gnu::format(printf, 1, 0)]] std::string FormatText(const char* format, std::va_list arguments);

}  // namespace tavrix
