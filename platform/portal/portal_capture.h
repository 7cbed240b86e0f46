// Desktop capture through the desktop portal (GNOME, KDE): the latest frame of the screen the
// user shared, read from its PipeWire stream.
#pragma once

#include <cstdint>
#include <vector>

#include "capture_source.h"

namespace tavrix::platform {

class PortalDesktop;

class PortalCapture : public CaptureSource {
public:
    explicit PortalCapture(PortalDesktop& desktop) : desktop_(desktop) {}

    // The size of the latest frame; false until the first frame and after the stream ended.
    bool Measure(int& width, int& height) override;
    // Fails for now before the first frame, for good once the stream ended.
    Outcome Grab(int x, int y, int width, int height, SourceImage& image) override;
    // Once the stream ended.
    std::string WhyGone() override;

private:
    PortalDesktop& desktop_;
    // The grabbed rectangle, valid until the next grab.
    std::vector<std::uint8_t> pixels_;
};

}  // namespace tavrix::platform
