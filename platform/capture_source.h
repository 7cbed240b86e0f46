// Where the server's pictures of the desktop come from: the X display in the program, a picture
// in memory in tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "outcome.h"
#include "pixel_conversion.h"

namespace tavrix::platform {

// A grabbed desktop rectangle in the source's own pixel format: pixels is its top line, and each
// line lies bytesPerLine after the one above it (negative where memory holds the bottom line
// first).
struct SourceImage {
    const std::uint8_t* pixels = nullptr;
    int bytesPerLine = 0;
    PixelFormat format{};
    int width = 0;
    int height = 0;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Reads the desktop's size in pixels; false when the desktop cannot be reached.
    virtual bool Measure(int& width, int& height) = 0;

    // Grabs the desktop rectangle (x, y, width, height), which lies inside the desktop, in a
    // format ConvertToStoredRows reads. The pixels stay valid until the next call on the source.
    // Fails for now where another try may work (a rectangle the desktop no longer holds, no
    // picture yet), for good where it cannot (a pixel format that cannot be converted, a desktop
    // gone).
    virtual Outcome Grab(int x, int y, int width, int height, SourceImage& image) = 0;

    // Why the desktop went away for good (its compositor ended, its shared screen closed), in
    // the words its status line used; empty while it is there, or may come back.
    virtual std::string WhyGone() { return {}; }

    // Grabs the rectangle and converts all of it into a 24-bit surface: 3 bytes per pixel in the
    // order blue, green, red, rows of `stride` bytes, the rectangle's bottom line first (stored
    // row 0). When the grab failed, the surface keeps its previous contents.
    Outcome Copy(int x, int y, int width, int height, std::uint8_t* surface, int stride);
};

}  // namespace tavrix::platform
