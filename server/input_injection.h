// The handheld's stylus and keys turned into input on the desktop: the pointer moved to the
// given place, button presses and releases from the change of the button bits, and one press
// and release of a key wrapped in shift and control; in a fast session also wheel steps and keys
// given by their keysyms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture_session.h"
#include "input_injector.h"
#include "wire_protocol.h"

namespace tavrix::server {

// The most wheel steps one message turns each axis by.
inline constexpr int kMaxWheelSteps = 50;
// The most keysyms held pressed at once; a press beyond them is ignored.
inline constexpr std::size_t kMaxHeldKeysyms = 32;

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
    // Moves the pointer under InjectMouse's checks (outside the desktop, the whole message is
    // ignored), then turns the wheel by each axis's steps, clamped to kMaxWheelSteps either way.
    void InjectWheel(const WheelInput& input);
    // Presses, releases or types the keysym. Keysym 0, keysyms above the last Unicode one and
    // other actions are ignored.
    void InjectKeysym(const KeysymInput& input);

    // At sign-in: back to x 0, y 0, buttons 0, injecting nothing.
    void ForgetLastMouseState();
    // At the end of a connection: releases the buttons that injection still holds pressed, so a
    // client that vanished with the stylus down leaves no button stuck. The last mouse state is
    // kept.
    void ReleaseHeldButtons();
    // At the end of a connection too: releases the keysyms pressed and not released, so that
    // none stays down on the desktop.
    void ReleaseHeldKeysyms();

    const LastMouseState& LastMouse() const { return lastMouse_; }
    // Whether input reaches a desktop at all.
    bool TakesInput() const { return injector_ != nullptr; }

private:
    void PressButton(platform::PointerButton button, std::uint32_t bit, bool pressed);
    void PressKey(std::uint8_t virtualKey, bool pressed);
    void PressKeysym(std::uint32_t keysym, bool pressed);
    // Whether the position lies on the desktop measured last; one past the last pixel does.
    bool OnDesktop(std::int32_t x, std::int32_t y) const;

    platform::InputInjector* injector_;
    const CaptureSession& capture_;
    LastMouseState lastMouse_;
    // The buttons this side has pressed and not yet released.
    std::uint32_t heldButtons_ = 0;
    // The keysyms this side has pressed and not yet released, in the order pressed.
    std::vector<std::uint32_t> heldKeysyms_;
};

}  // namespace tavrix::server
