#include "upright_pixels.h"

#include "wire_limits.h"

namespace tavrix::server {

void CutUpright(const std::uint8_t* surface, std::size_t stride, int lines, int left, int top,
                int width, int height, std::uint8_t* out) {
    for (int line = top; line < top + height; ++line) {
        const std::uint8_t* from = surface + static_cast<std::size_t>(lines - 1 - line) * stride +
                                   static_cast<std::size_t>(left) * kBytesPerPixel;
        for (int x = 0; x < width; ++x) {
            out[0] = from[2];
            out[1] = from[1];
            out[2] = from[0];
            out += kBytesPerPixel;
            from += kBytesPerPixel;
        }
    }
}

}  // namespace tavrix::server
