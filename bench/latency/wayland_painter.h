// Paints flat rectangles on a Wayland desktop, as an ordinary program would: one window of its
// own, which a tiling compositor with a single output and no other window (headless sway)
// shows over the whole output, in shared-memory buffers. A change costs one commit and one
// round trip to the compositor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "desktop_painter.h"

namespace tavrix::bench {

class WaylandPainter : public DesktopPainter {
public:
    // Connects to the compositor's socket (an absolute path), opens the window and shows it all
    // in the colour 0xRRGGBB at the size the compositor gives it, within the timeout.
    WaylandPainter(const std::string& socket, std::uint32_t rgb, std::chrono::milliseconds timeout);
    ~WaylandPainter() override;
    WaylandPainter(const WaylandPainter&) = delete;
    WaylandPainter& operator=(const WaylandPainter&) = delete;

    // False when the window could not be opened and shown; Error says why.
    bool Opened() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    int Width() const;
    int Height() const;
    // The window's pixels, which are the output's where the window covers it. Returns once the
    // compositor has taken the commit in; it shows the change from its next frame on.
    void Fill(int x, int y, int width, int height, std::uint32_t rgb) override;

private:
    struct Window;
    std::unique_ptr<Window> window_;
    std::string error_;
};

}  // namespace tavrix::bench
