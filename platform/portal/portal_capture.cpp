#include "portal_capture.h"

#include "portal_desktop.h"

namespace tavrix::platform {

bool PortalCapture::Measure(int& width, int& height) {
    PipeWireStream* stream = desktop_.Stream();
    return stream != nullptr && stream->Frame().Measure(width, height);
}

Outcome PortalCapture::Grab(int x, int y, int width, int height, SourceImage& image) {
    PipeWireStream* stream = desktop_.Stream();
    if (stream == nullptr) {
        return desktop_.WhyGone().empty() ? Outcome::ForNow("the shared screen sent no frame yet")
                                          : Outcome::ForGood(desktop_.WhyGone());
    }
    if (!stream->Frame().Grab(x, y, width, height, pixels_, image)) {
        return Outcome::ForNow("the rectangle lies outside the shared screen's latest frame");
    }
    return Outcome::Ok();
}

std::string PortalCapture::WhyGone() {
    return desktop_.WhyGone();
}

}  // namespace tavrix::platform
