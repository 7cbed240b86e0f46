// Desktop capture from the X display named by DISPLAY, through shared memory where the server
// offers it.
#pragma once

#include <memory>

#include "capture_source.h"

namespace tavrix::platform {

class X11DisplayLoss;

class X11Capture : public CaptureSource {
public:
    // With a loss, a connection that breaks is reported there instead of ending the process; the
    // loss outlives the capture.
    explicit X11Capture(X11DisplayLoss* loss = nullptr);
    ~X11Capture() override;
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Connects to the display named by DISPLAY; fails for now when it cannot be opened. Needs
    // the Qt application, whose event loop reads what the display sends meanwhile.
    Outcome Open();

    bool Measure(int& width, int& height) override;
    Outcome Grab(int x, int y, int width, int height, SourceImage& image) override;
    // The loss's line, once the display went away.
    std::string WhyGone() override;

    // Whether copies go through a shared-memory segment (false: plain XGetImage).
    bool UsesSharedMemory() const;

private:
    struct Connection;
    X11DisplayLoss* loss_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::platform
