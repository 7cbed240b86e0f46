#include "portal_capture.h"

#include <utility>

#include "portal_desktop.h"

namespace tavrix::platform {

namespace {

constexpr const char* kOutside = "the rectangle lies outside the shared screen's latest frame";

}  // namespace

PortalCapture::PortalCapture(PortalDesktop& desktop) : desktop_(desktop) {
    desktop_.SetFrameListener([this] { OnFrames(); });
}

PortalCapture::~PortalCapture() {
    desktop_.SetFrameListener({});
}

bool PortalCapture::Measure(int& width, int& height) {
    PipeWireStream* stream = desktop_.Stream();
    return stream != nullptr && stream->Frame().Measure(width, height);
}

Outcome PortalCapture::NoStream() const {
    return desktop_.WhyGone().empty() ? Outcome::ForNow("the shared screen sent no frame yet")
                                      : Outcome::ForGood(desktop_.WhyGone());
}

Outcome PortalCapture::Grab(int x, int y, int width, int height, SourceImage& image) {
    PipeWireStream* stream = desktop_.Stream();
    if (stream == nullptr) {
        return NoStream();
    }
    return stream->Frame().Grab(x, y, width, height, image) ? Outcome::Ok()
                                                            : Outcome::ForNow(kOutside);
}

Outcome PortalCapture::GrabFrame(int x, int y, int width, int height, Frame& frame) {
    PipeWireStream* stream = desktop_.Stream();
    if (stream == nullptr) {
        return NoStream();
    }
    told_ = false;
    return stream->Frame().TakeFrame(x, y, width, height, frame) ? Outcome::Ok()
                                                                 : Outcome::ForNow(kOutside);
}

bool PortalCapture::StreamsChanges() const {
    return desktop_.Stream() != nullptr;
}

void PortalCapture::SetFrameListener(std::function<void()> onFrame) {
    onFrame_ = std::move(onFrame);
}

// New frames, or the stream's end, after which there is nothing more to wait for.
void PortalCapture::OnFrames() {
    if ((!told_ || desktop_.Stream() == nullptr) && onFrame_) {
        told_ = true;
        onFrame_();
    }
}

std::string PortalCapture::WhyGone() {
    return desktop_.WhyGone();
}

}  // namespace tavrix::platform
