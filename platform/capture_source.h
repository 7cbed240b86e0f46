// Where the server's pictures of the desktop come from: the X display in the program, a picture
// in memory in tests and benchmarks.
#pragma once

#include <cstdint>

namespace tavrix::platform {

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Reads the desktop's size in pixels; false when the desktop cannot be reached.
    virtual bool Measure(int& width, int& height) = 0;

    // Copies the desktop rectangle (x, y, width, height), which lies inside the desktop, into a
    // 24-bit surface: 3 bytes per pixel in the order blue, green, red, rows of `stride` bytes,
    // the rectangle's bottom line first (stored row 0). False when the copy failed; the surface
    // then keeps its previous contents.
    virtual bool Copy(int x, int y, int width, int height, std::uint8_t* surface, int stride) = 0;
};

}  // namespace tavrix::platform
