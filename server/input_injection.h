// The handheld's stylus and keys turned into input on the desktop: the pointer moved to the
// given place, button presses and releases from the change of the button bits, and one press
// and release of a key wrapped in shift and control.
#pragma once

#include <cstdint>

#include "capture_session.h"
#include "input_injector.h"
#include "wire_protocol.h"

namespace tavrix::server {

// The last MouseInput that was applied.
struct LastMouseState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t buttons = 0;  // stored whole; only bits 0 and 1 are ever compared
};

class DesktopInput {
public:
    // Input goes to `injector`, nowhere when it is nullptr; positions are checked against the
    // desktop size `capture` measured last. Both must outlive this object.
    DesktopInput(platform::InputInjector* injector, const CaptureSession& capture);

    // Ignores a position outside the desktop measured by the last rebuild (negative values count
    // as very large); one past the last pixel is accepted.
    void InjectMouse(const MouseInput& input);
    // Always shift and control released at the end, whether or not they were pressed.
    void InjectKey(const KeyInput& input);

    // At sign-in: back to x 0, y 0, buttons 0, injecting nothing.
    void ForgetLastMouseState();
    // At the end of a connection: releases the buttons that injection still holds pressed, so a
    // client that vanished with the stylus down leaves no button stuck. The last mouse state is
    // kept.
    void ReleaseHeldButtons();

    const LastMouseState& LastMouse() const { return lastMouse_; }

private:
    void PressButton(platform::PointerButton button, std::uint32_t bit, bool pressed);
    void PressKey(std::uint8_t virtualKey, bool pressed);

    platform::InputInjector* injector_;
    const CaptureSession& capture_;
    LastMouseState lastMouse_;
    // The buttons this side has pressed and not yet released.
    std::uint32_t heldButtons_ = 0;
};

}  // namespace tavrix::server
