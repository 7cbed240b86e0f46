#include "input_injection.h"

#include <algorithm>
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

// The last keysym of Unicode's characters: 0x01000000 plus the last code point.
constexpr std::uint32_t kLastKeysym = 0x0110FFFF;

int ClampedSteps(std::int16_t steps) {
    return std::clamp(static_cast<int>(steps), -kMaxWheelSteps, kMaxWheelSteps);
}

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

void DesktopInput::PressKeysym(std::uint32_t keysym, bool pressed) {
    if (injector_ != nullptr) {
        injector_->Keysym(keysym, pressed);
    } else {
        // What is typed is never logged: only that something was.
        qCDebug(platform::lcInput, "A keysym dropped: the desktop takes no input");
    }
}

bool DesktopInput::OnDesktop(std::int32_t x, std::int32_t y) const {
    const DesktopSize desktop = capture_.Desktop();
    const auto width = static_cast<std::uint32_t>(desktop.width);
    const auto height = static_cast<std::uint32_t>(desktop.height);
    if (static_cast<std::uint32_t>(x) > width || static_cast<std::uint32_t>(y) > height) {
        qCDebug(platform::lcInput, "Pointer at %d,%d ignored: outside the desktop of %ux%u", x, y,
                width, height);
        return false;
    }
    return true;
}

void DesktopInput::InjectMouse(const MouseInput& input) {
    if (!OnDesktop(input.x, input.y)) {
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

void DesktopInput::InjectWheel(const WheelInput& input) {
    if (!OnDesktop(input.x, input.y) || injector_ == nullptr) {
        return;
    }
    injector_->MovePointer(input.x, input.y);
    injector_->Wheel(ClampedSteps(input.vertical), ClampedSteps(input.horizontal));
}

void DesktopInput::InjectKeysym(const KeysymInput& input) {
    const std::uint32_t keysym = input.keysym;
    if (keysym == 0 || keysym > kLastKeysym) {
        qCDebug(platform::lcInput, "Keysym 0x%x ignored: no key has it", keysym);
        return;
    }
    const auto held = std::find(heldKeysyms_.begin(), heldKeysyms_.end(), keysym);
    switch (input.action) {
        case kKeysymPress:
            // A key held already repeats; a new one beyond the bound is not pressed at all, so
            // that every press this side makes is released at the latest when the connection
            // ends.
            if (held == heldKeysyms_.end()) {
                if (heldKeysyms_.size() >= kMaxHeldKeysyms) {
                    qCDebug(platform::lcInput, "A keysym ignored: %zu keys are held already",
                            heldKeysyms_.size());
                    return;
                }
                heldKeysyms_.push_back(keysym);
            }
            PressKeysym(keysym, true);
            return;
        case kKeysymRelease:
            // Only what this side pressed is released.
            if (held != heldKeysyms_.end()) {
                heldKeysyms_.erase(held);
                PressKeysym(keysym, false);
            }
            return;
        case kKeysymPressAndRelease:
            // A key held already is released by it too.
            if (held != heldKeysyms_.end()) {
                heldKeysyms_.erase(held);
            }
            PressKeysym(keysym, true);
            PressKeysym(keysym, false);
            return;
        default:
            qCDebug(platform::lcInput, "A keysym ignored: action %u is none of ours",
                    static_cast<unsigned>(input.action));
            return;
    }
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

void DesktopInput::ReleaseHeldKeysyms() {
    for (const std::uint32_t keysym : heldKeysyms_) {
        PressKeysym(keysym, false);
    }
    heldKeysyms_.clear();
}

}  // namespace tavrix::server
