// What the latency measures change the desktop with: flat rectangles of a colour, each done by
// the time Fill returns, so that the clock read just before it marks the change.
#pragma once

#include <cstdint>

namespace tavrix::bench {

class DesktopPainter {
public:
    virtual ~DesktopPainter() = default;
    // Fills the rectangle (desktop pixels) with the colour 0xRRGGBB and returns once the
    // display server has taken the change in.
    virtual void Fill(int x, int y, int width, int height, std::uint32_t rgb) = 0;
};

}  // namespace tavrix::bench
