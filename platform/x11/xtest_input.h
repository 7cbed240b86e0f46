// Synthetic pointer and key input on the X display named by DISPLAY, through the XTest
// extension.
#pragma once

#include <memory>

#include "input_injector.h"
#include "outcome.h"

namespace tavrix::platform {

class X11DisplayLoss;

class XTestInput : public InputInjector {
public:
    // With a loss, a connection that breaks is reported there instead of ending the process; the
    // loss outlives the input.
    explicit XTestInput(X11DisplayLoss* loss = nullptr);
    ~XTestInput() override;
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    // Connects to the display named by DISPLAY; fails for good when it cannot be opened or lacks
    // XTest.
    Outcome Open();

    void MovePointer(int x, int y) override;
    void Button(PointerButton button, bool pressed) override;
    void Key(std::uint8_t virtualKey, bool pressed) override;
    void Wheel(int vertical, int horizontal) override;
    void Keysym(std::uint32_t keysym, bool pressed) override;

    // Presses or releases the key of an X keysym on the keyboard layout in force. A keysym that
    // no key types unshifted (the layout lacks it, or has it only with Shift or Num Lock) is
    // bound to a spare keycode first; false when there is none to be had or no display.
    bool KeysymEvent(unsigned long keysym, bool pressed);

private:
    struct Connection;
    X11DisplayLoss* loss_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::platform
