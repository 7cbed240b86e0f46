#include "portal_capture.h"

#include "portal_desktop.h"

namespace tavrix::platform {

bool PortalCapture::Measure(int& width, int& height) {
    const PipeWireStream* stream = desktop_.Stream();
    return stream != nullptr && stream->Measure(width, height);
}

bool PortalCapture::Grab(int x, int y, int width, int height, SourceImage& image) {
    const PipeWireStream* stream = desktop_.Stream();
    return stream != nullptr && stream->Grab(x, y, width, height, pixels_, image);
}

}  // namespace tavrix::platform
