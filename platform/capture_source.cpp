#include "capture_source.h"

namespace tavrix::platform {

Outcome CaptureSource::GrabFrame(int x, int y, int width, int height, Frame& frame) {
    Outcome grabbed = Grab(x, y, width, height, frame.image);
    if (grabbed.Done()) {
        frame.changes.AddEverything();
    }
    return grabbed;
}

Outcome CaptureSource::Copy(int x, int y, int width, int height, std::uint8_t* surface,
                            int stride) {
    if (width < 1 || height < 1 || stride < width * 3) {
        return Outcome::ForNow("the rectangle to copy is empty or wider than its surface");
    }
    SourceImage image;
    Outcome grabbed = Grab(x, y, width, height, image);
    if (grabbed.Done()) {
        ConvertToStoredRows(image.pixels, image.bytesPerLine, image.format, image.width,
                            image.height, surface, stride);
    }
    return grabbed;
}

}  // namespace tavrix::platform
