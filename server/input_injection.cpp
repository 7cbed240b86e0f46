#include "input_injection.h"

#include <array>

#include "log_categories.h"
#include "virtual_keys.h"

namespace tavrix::server {

namespace {

using platform::PointerButton;

struct ButtonBit {
    std::uint32_t bit;
    PointerButton button;
};

// In the order their changes are injected.
constexpr std::array kButtonBits = {ButtonBit{kLeftButton, PointerButton::Left},
                                    ButtonBit{kRightButton, PointerButton::Right}};

}  // namespace

DesktopInput::DesktopInput(platform::InputInjector* injector, const CaptureSession& capture)
    : injector_(injector), capture_(capture) {}

void DesktopInput::PressButton(PointerButton button, std::uint32_t bit, bool pressed) {
    if (injector_ != nullptr) {
        injector_->Button(button, pressed);
    }
    heldButtons_ = pressed ? heldButtons_ | bit : heldButtons_ & ~bit;
}

void DesktopInput::PressKey(VirtualKey virtualKey, bool pressed) {
    if (injector_ != nullptr) {
        injector_->Key(virtualKey, pressed);
    } else {
        qCDebug(platform::lcInput, "Key %u dropped: the desktop takes no input",
                static_cast<unsigned>(virtualKey));
    }
}

void DesktopInput::InjectMouse(const MouseInput& input) {
    const DesktopSize desktop = capture_.Desktop();
    const auto width = static_cast<std::uint32_t>(desktop.width);
    const auto height = static_cast<std::uint32_t>(desktop.height);
    if (static_cast<std::uint32_t>(input.x) > width ||
        static_cast<std::uint32_t>(input.y) > height) {
        qCDebug(platform::lcInput, "Pointer at %d,%d ignored: outside the desktop of %ux%u",
                input.x, input.y, width, height);
        return;
    }
    if (injector_ != nullptr) {
        injector_->MovePointer(input.x, input.y);
    }
    for (const ButtonBit& entry : kButtonBits) {
        const bool now = (input.buttons & entry.bit) != 0;
        const bool before = (lastMouse_.buttons & entry.bit) != 0;
        if (now != before) {
            PressButton(entry.button, entry.bit, now);
        }
    }
    lastMouse_ = LastMouseState{input.x, input.y, input.buttons};
}

void DesktopInput::InjectKey(const KeyInput& input) {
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

void DesktopInput::ForgetLastMouseState() {
    lastMouse_ = LastMouseState{};
}

void DesktopInput::ReleaseHeldButtons() {
    for (const ButtonBit& entry : kButtonBits) {
        if ((heldButtons_ & entry.bit) != 0) {
            PressButton(entry.button, entry.bit, false);
        }
    }
}

}  // namespace tavrix::server
