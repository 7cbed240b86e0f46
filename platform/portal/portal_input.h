// Synthetic input through the desktop portal: the absolute pointer on the shared screen, its
// left and right buttons, and keys as keysyms, which the compositor types whatever the layout.
#pragma once

#include "input_injector.h"

namespace tavrix::platform {

class PortalDesktop;

class PortalInput : public InputInjector {
public:
    explicit PortalInput(PortalDesktop& desktop) : desktop_(desktop) {}

    // Positions on the shared screen; nothing happens before the user shared it.
    void MovePointer(int x, int y) override;
    void Button(PointerButton button, bool pressed) override;
    void Key(std::uint8_t virtualKey, bool pressed) override;
    void Wheel(int vertical, int horizontal) override;
    void Keysym(std::uint32_t keysym, bool pressed) override;

private:
    PortalDesktop& desktop_;
};

}  // namespace tavrix::platform
