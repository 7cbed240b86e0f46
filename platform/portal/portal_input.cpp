#include "portal_input.h"

#include <linux/input-event-codes.h>

#include "portal_desktop.h"
#include "virtual_key_keysyms.h"

namespace tavrix::platform {

void PortalInput::MovePointer(int x, int y) {
    desktop_.Session().MovePointer(x, y);
}

void PortalInput::Button(PointerButton button, bool pressed) {
    desktop_.Session().PressButton(button == PointerButton::Left ? BTN_LEFT : BTN_RIGHT, pressed);
}

void PortalInput::Key(std::uint8_t virtualKey, bool pressed) {
    const unsigned long keysym = KeysymForVirtualKey(virtualKey);
    if (keysym != 0) {
        desktop_.Session().PressKeysym(static_cast<int>(keysym), pressed);
    }
}

void PortalInput::Wheel(int vertical, int horizontal) {
    desktop_.Session().TurnWheel(vertical, horizontal);
}

void PortalInput::Keysym(std::uint32_t keysym, bool pressed) {
    desktop_.Session().PressKeysym(static_cast<int>(keysym), pressed);
}

}  // namespace tavrix::platform
