#include "input_injection.h"

#include <array>

#include "capture_state.h"
#include "virtual_keys.h"

namespace tavrix::server {

LastMouseState lastMouseState;

namespace {

using platform::PointerButton;

struct ButtonBit {
    std::uint32_t bit;
    PointerButton button;
};

// In the order their changes are injected.
constexpr std::array kButtonBits = {ButtonBit{kLeftButton, PointerButton::Left},
                                    ButtonBit{kRightButton, PointerButton::Right}};

platform::InputInjector* injector = nullptr;
// The buttons this side has pressed and not yet released.
std::uint32_t heldButtons = 0;

void PressButton(const ButtonBit& entry, bool pressed) {
    if (injector != nullptr) {
        injector->Button(entry.button, pressed);
    }
    heldButtons = pressed ? heldButtons | entry.bit : heldButtons & ~entry.bit;
}

void PressKey(VirtualKey key, bool pressed) {
    if (injector != nullptr) {
        injector->Key(key, pressed);
    }
}

}  // namespace

void SetInputInjector(platform::InputInjector* newInjector) {
    injector = newInjector;
    heldButtons = 0;
}

void InjectMouse(const MouseInput& input) {
    const auto width = static_cast<std::uint32_t>(captureState.screenWidth);
    const auto height = static_cast<std::uint32_t>(captureState.screenHeight);
    if (static_cast<std::uint32_t>(input.x) > width ||
        static_cast<std::uint32_t>(input.y) > height) {
        return;
    }
    if (injector != nullptr) {
        injector->MovePointer(input.x, input.y);
    }
    for (const ButtonBit& entry : kButtonBits) {
        const bool now = (input.buttons & entry.bit) != 0;
        const bool before = (lastMouseState.buttons & entry.bit) != 0;
        if (now != before) {
            PressButton(entry, now);
        }
    }
    lastMouseState = LastMouseState{input.x, input.y, input.buttons};
}

void InjectKey(const KeyInput& input) {
    const auto modifiers = static_cast<std::uint8_t>(input.modifiers);
    const auto key = static_cast<VirtualKey>(input.virtualKey);
    if ((modifiers & kShiftModifier) != 0) {
        PressKey(VK_SHIFT, true);
    }
    if ((modifiers & kControlModifier) != 0) {
        PressKey(VK_CONTROL, true);
    }
    PressKey(key, true);
    PressKey(key, false);
    PressKey(VK_SHIFT, false);
    PressKey(VK_CONTROL, false);
}

void ResetLastMouseState() {
    lastMouseState = LastMouseState{};
}

void ReleaseHeldButtons() {
    for (const ButtonBit& entry : kButtonBits) {
        if ((heldButtons & entry.bit) != 0) {
            PressButton(entry, false);
        }
    }
}

}  // namespace tavrix::server
