// Where the server's pictures of the desktop come from: the X display, a wlroots compositor or
// the screen a desktop portal streams in the program, a picture in memory in tests and
// benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "changed_areas.h"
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

// A grabbed rectangle together with where the desktop changed since the frame handed over
// before it (line 0 at the desktop's top): a stream of frames knows that with each frame, a
// source that grabs on request does not and says everything may have changed.
struct Frame {
    SourceImage image;
    ChangedAreas changes;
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

    // Grabs as Grab does and hands over, with the picture, where the desktop changed since the
    // last frame this handed over; those changes are then forgotten here. A failed grab hands
    // over nothing. By default everything may have changed.
    virtual Outcome GrabFrame(int x, int y, int width, int height, Frame& frame);
    // Whether GrabFrame's changes can be trusted as far as any hint can: true while a stream of
    // frames carries them, so that the frame step may leave alone a view no frame changed.
    virtual bool StreamsChanges() const { return false; }
    // onFrame runs on the event loop when a frame came after the last GrabFrame (once until the
    // next one), and when the stream ends. A source that streams nothing never calls it.
    virtual void SetFrameListener(std::function<void()> onFrame) { (void)onFrame; }

    // Why the desktop went away for good (its compositor ended, its shared screen closed), in
    // the words its status line used; empty while it is there, or may come back.
    virtual std::string WhyGone() { return {}; }

    // Grabs the rectangle and converts all of it into a 24-bit surface: 3 bytes per pixel in the
    // order blue, green, red, rows of `stride` bytes, the rectangle's bottom line first (stored
    // row 0). When the grab failed, the surface keeps its previous contents.
    Outcome Copy(int x, int y, int width, int height, std::uint8_t* surface, int stride);
};

}  // namespace tavrix::platform
