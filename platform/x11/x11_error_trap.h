// X errors normally end the process: Xlib's own handler prints the error and exits. While an
// X11ErrorTrap lives, they are only noted, so that a request that cannot be met (shared memory
// the display cannot use, a rectangle or another program's window that vanished) fails that one
// call instead. Xlib keeps one handler for the whole process, and the trap lives on the
// program's one thread.
#pragma once

struct _XDisplay;

namespace tavrix::platform {

class X11ErrorTrap {
public:
    X11ErrorTrap();
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the display to answer everything sent so far, then tells whether any failed.
    bool Failed(_XDisplay* display) const { return Error(display) != 0; }
    // The same, with the code of the first error (0, Xlib's Success, when there was none).
    int Error(_XDisplay* display) const;

private:
    // The handler in force before the trap, as a plain function pointer: its real type names
    // Xlib's error event, which this header must not see.
    void (*previous_)();
};

}  // namespace tavrix::platform
