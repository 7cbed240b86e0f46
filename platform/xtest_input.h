// Synthetic pointer and key input on the X display named by DISPLAY, through the XTest
// extension.
#pragma once

#include <memory>

#include "input_injector.h"

namespace tavrix::platform {

class XTestInput : public InputInjector {
public:
    XTestInput();
    ~XTestInput() override;
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    // Connects to the display named by DISPLAY; false when it cannot be opened or lacks XTest.
    bool Open();

    void MovePointer(int x, int y) override;
    void Button(PointerButton button, bool pressed) override;
    void Key(std::uint8_t virtualKey, bool pressed) override;

    // Presses or releases the key of an X keysym on the keyboard layout in force. A keysym that
    // no key types unshifted (the layout lacks it, or has it only with Shift or Num Lock) is
    // bound to a spare keycode first; false when there is none to be had or no display.
    bool KeysymEvent(unsigned long keysym, bool pressed);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::platform
