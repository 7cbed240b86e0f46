// Paints flat rectangles straight onto the root window of an X display, over one connection
// kept open, so that a change on the desktop costs one request and one round trip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desktop_painter.h"

namespace tavrix::bench {

class RootPainter : public DesktopPainter {
public:
    explicit RootPainter(const std::string& displayName);
    ~RootPainter() override;
    RootPainter(const RootPainter&) = delete;
    RootPainter& operator=(const RootPainter&) = delete;

    // False when the display could not be opened.
    bool Opened() const { return static_cast<bool>(connection_); }
    // Fills the rectangle with the colour 0xRRGGBB and returns once the X server has done it.
    void Fill(int x, int y, int width, int height, std::uint32_t rgb) override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::bench
