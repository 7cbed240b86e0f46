#include "x11_error_trap.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {

namespace {

// The first error since the newest trap was set; Xlib calls its handler with no pointer of ours.
int firstError = Success;

int Note(Display*, XErrorEvent* event) {
    if (firstError == Success) {
        firstError = event->error_code;
    }
    return 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap() : previous_(reinterpret_cast<void (*)()>(XSetErrorHandler(Note))) {
    firstError = Success;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

int X11ErrorTrap::Error(_XDisplay* display) const {
    XSync(display, False);
    return firstError;
}

}  // namespace tavrix::platform
