// The mouse wheel and the touchpad's scrolling as the remote desktop's wheel: whole steps, both
// axes, sent as PTYPE_WHEELINPUT at the desktop point under the pointer to a server whose grant
// names the wheel. Turns of less than a step add up until they make one.
#pragma once

#include <cstdint>

#include "remote_frame.h"
#include "server_link.h"
#include "stylus_input.h"

namespace tavrix::client {

// Qt's wheel counts eighths of a degree, 15 degrees to a step.
inline constexpr int kEighthsPerWheelStep = 120;
// A touchpad that gives only pixels scrolls one step for this many.
inline constexpr int kPixelsPerWheelStep = 40;

// How far the wheel turned, by Qt's signs: y above 0 away from the user (up), x above 0 to the
// left.
struct WheelTurn {
    int x = 0;
    int y = 0;
};

class MouseWheel {
public:
    MouseWheel(ServerLink& link, RemoteView& view) : link_(link), view_(view) {}

    // One wheel event at point in the view window: its angle, or where that is none its
    // pixels. True when it was for the remote desktop (inside the view, outside the preview,
    // connected under a grant that names the wheel); otherwise the window's default processing
    // follows.
    bool Turn(WindowPoint point, WheelTurn angle, WheelTurn pixels);

private:
    // What is left of each axis below a whole step, in eighths of a degree.
    WheelTurn rest_;
    ServerLink& link_;
    RemoteView& view_;
};

}  // namespace tavrix::client
