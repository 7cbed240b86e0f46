#include "portal_capture.h"

#include "portal_desktop.h"

namespace tavrix::platform {

bool PortalCapture::Measure(int& width, int& height) {
    PipeWireStream* stream = desktop_.Stream();
    return stream != nullptr && stream->Frame().Measure(width, height);
}

bool PortalCapture::Grab(int x, int y, int width, int height, SourceImage& image) {
    PipeWireStream* stream = desktop_.Stream();
    return stream != nullptr && stream->Frame().Grab(x, y, width, height, pixels_, image);
}

std::string PortalCapture::WhyGone() {
    return desktop_.WhyGone();
}

}  // namespace tavrix::platform
