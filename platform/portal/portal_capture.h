// Desktop capture through the desktop portal (GNOME, KDE): the latest frame of the screen the
// user shared, read from its PipeWire stream, handed over with the areas the compositor says
// changed since the frame before; a frame without them, or one lost in the sequence, means that
// everything may have changed.
#pragma once

#include <functional>
#include <string>

#include "capture_source.h"

namespace tavrix::platform {

class PortalDesktop;

class PortalCapture final : public CaptureSource {
public:
    // Listens to the desktop's frames; the desktop must outlive the capture.
    explicit PortalCapture(PortalDesktop& desktop);
    ~PortalCapture() override;
    PortalCapture(const PortalCapture&) = delete;
    PortalCapture& operator=(const PortalCapture&) = delete;

    // The size of the latest frame; false until the first frame and after the stream ended.
    bool Measure(int& width, int& height) override;
    // Fails for now before the first frame, for good once the stream ended.
    Outcome Grab(int x, int y, int width, int height, SourceImage& image) override;
    Outcome GrabFrame(int x, int y, int width, int height, Frame& frame) override;
    // While the stream runs.
    bool StreamsChanges() const override;
    void SetFrameListener(std::function<void()> onFrame) override;
    // Once the stream ended.
    std::string WhyGone() override;

private:
    void OnFrames();
    // Why there is nothing to grab, when there is not.
    Outcome NoStream() const;

    PortalDesktop& desktop_;
    std::function<void()> onFrame_;
    // The listener has heard of a frame since the last one handed over.
    bool told_ = false;
};

}  // namespace tavrix::platform
