// Where the server's synthetic input goes: the X display in the program, a recorder in tests.
#pragma once

#include <cstdint>

namespace tavrix::platform {

enum class PointerButton { Left, Right };

class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Moves the pointer to the desktop position (x, y); the platform keeps it on the screen.
    virtual void MovePointer(int x, int y) = 0;
    // Presses or releases a button where the pointer is.
    virtual void Button(PointerButton button, bool pressed) = 0;
    // Presses or releases a key given by its virtual-key code (common/virtual_keys.h); a code
    // the platform has no key for is ignored.
    virtual void Key(std::uint8_t virtualKey, bool pressed) = 0;
    // Turns the wheel by whole steps where the pointer is: vertical above 0 scrolls down,
    // horizontal above 0 scrolls right.
    virtual void Wheel(int vertical, int horizontal) = 0;
    // Presses or releases the key that types an X keysym (a Unicode character is 0x01000000 + its
    // code point); a keysym the platform cannot type is ignored.
    virtual void Keysym(std::uint32_t keysym, bool pressed) = 0;
};

}  // namespace tavrix::platform
