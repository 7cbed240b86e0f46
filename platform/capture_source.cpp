#include "capture_source.h"

namespace tavrix::platform {

bool CaptureSource::Copy(int x, int y, int width, int height, std::uint8_t* surface, int stride) {
    SourceImage image;
    if (width < 1 || height < 1 || stride < width * 3 || !Grab(x, y, width, height, image)) {
        return false;
    }
    ConvertToStoredRows(image.pixels, image.bytesPerLine, image.format, image.width, image.height,
                        surface, stride);
    return true;
}

}  // namespace tavrix::platform
