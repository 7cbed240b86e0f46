// The turn from the surfaces the server captures into (stored rows: bottom line first, blue,
// green, red) to the pictures of a fast session (top line first, red, green, blue).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrix::server {

// Copies a width x height rectangle of a surface of `lines` stored rows of `stride` bytes into
// `out`, rows packed, top line first and red first. (left, top) is the rectangle's top-left
// pixel counted from the surface's top line, which is its last stored row.
void CutUpright(const std::uint8_t* surface, std::size_t stride, int lines, int left, int top,
                int width, int height, std::uint8_t* out);

}  // namespace tavrix::server
