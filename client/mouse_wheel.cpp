#include "mouse_wheel.h"

#include <algorithm>
#include <limits>

#include "view_state.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

// The whole steps in rest, taken out of it; a turn the other way first drops what was left.
int TakeSteps(int& rest, int turn) {
    if ((rest > 0 && turn < 0) || (rest < 0 && turn > 0)) {
        rest = 0;
    }
    // Never more steps than the wire's field holds, however far a single event turns.
    constexpr std::int64_t kMost =
        std::int64_t{kEighthsPerWheelStep} * std::numeric_limits<std::int16_t>::max();
    rest = static_cast<int>(std::clamp(std::int64_t{rest} + turn, -kMost, kMost));
    const int steps = rest / kEighthsPerWheelStep;
    rest -= steps * kEighthsPerWheelStep;
    return steps;
}

}  // namespace

bool MouseWheel::Turn(WindowPoint point, WheelTurn angle, WheelTurn pixels) {
    const ViewState& state = view_.State();
    const bool forDesktop = point.x >= 0 && point.x <= state.viewportWidth && point.y >= 0 &&
                            point.y <= state.viewportHeight && !view_.Frame().previewMode &&
                            (link_.GrantedFeatures() & kGrantWheel) != 0;
    if (!forDesktop) {
        rest_ = {};
        return false;
    }
    if (angle.x == 0 && angle.y == 0) {
        static_assert(kEighthsPerWheelStep % kPixelsPerWheelStep == 0);
        constexpr int kEighthsPerPixel = kEighthsPerWheelStep / kPixelsPerWheelStep;
        angle = {pixels.x * kEighthsPerPixel, pixels.y * kEighthsPerPixel};
    }
    // Up and left are Qt's positive turns, and the wire's negative steps.
    const int horizontal = -TakeSteps(rest_.x, angle.x);
    const int vertical = -TakeSteps(rest_.y, angle.y);
    if (horizontal != 0 || vertical != 0) {
        const WheelInput wheel{state.viewX + point.x, state.viewY + point.y,
                               static_cast<std::int16_t>(vertical),
                               static_cast<std::int16_t>(horizontal)};
        std::uint8_t bytes[sizeof(WheelInput)];
        WriteRecord(wheel, bytes);
        link_.SendIfConnected(bytes, PTYPE_WHEELINPUT, sizeof(bytes));
    }
    return true;
}

}  // namespace tavrix::client
