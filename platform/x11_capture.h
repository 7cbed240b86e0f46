// Desktop capture from the X display named by DISPLAY, through shared memory where the server
// offers it.
#pragma once

#include <memory>

#include "capture_source.h"

namespace tavrix::platform {

class X11Capture : public CaptureSource {
public:
    X11Capture();
    ~X11Capture() override;
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Connects to the display named by DISPLAY; false when it cannot be opened.
    bool Open();

    bool Measure(int& width, int& height) override;
    bool Grab(int x, int y, int width, int height, SourceImage& image) override;

    // Whether copies go through a shared-memory segment (false: plain XGetImage).
    bool UsesSharedMemory() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::platform
