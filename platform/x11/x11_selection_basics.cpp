#include "x11_selection_basics.h"

#include <iterator>

// X11 last: its macros break headers included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tavrix::platform {

SelectionAtoms InternSelectionAtoms(_XDisplay* display) {
    // One round trip for all of them.
    const char* names[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING",      "TEXT",
                           "TIMESTAMP", "INCR",    "TAVRIX_SELECTION", "TAVRIX_CLOCK"};
    Atom atoms[std::size(names)] = {};
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False,
                 atoms);
    SelectionAtoms named;
    named.clipboard = atoms[0];
    named.targets = atoms[1];
    named.utf8String = atoms[2];
    named.text = atoms[3];
    named.timestamp = atoms[4];
    named.incr = atoms[5];
    named.received = atoms[6];
    named.clock = atoms[7];
    named.primary = XA_PRIMARY;
    named.string = XA_STRING;
    named.atom = XA_ATOM;
    named.integer = XA_INTEGER;
    return named;
}

XWindow CreateHiddenWindow(_XDisplay* display) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    return window;
}

unsigned long ServerTime(_XDisplay* display, XWindow window, const SelectionAtoms& atoms) {
    // Appending nothing changes nothing but still brings the notice, with the server's time.
    static const unsigned char nothing = 0;
    XChangeProperty(display, window, atoms.clock, XA_STRING, 8, PropModeAppend, &nothing, 0);
    // After the round trip the notice is in Xlib's queue: it comes before the answer.
    XSync(display, False);
    struct Sought {
        Window window;
        Atom property;
    } sought{window, atoms.clock};
    const auto isSought = [](Display*, XEvent* event, XPointer argument) -> Bool {
        const auto& wanted = *reinterpret_cast<const Sought*>(argument);
        return event->type == PropertyNotify && event->xproperty.window == wanted.window &&
               event->xproperty.atom == wanted.property;
    };
    XEvent notice;
    if (XCheckIfEvent(display, &notice, isSought, reinterpret_cast<XPointer>(&sought))) {
        return notice.xproperty.time;
    }
    return CurrentTime;
}

PropertyValue ReadProperty(_XDisplay* display, XWindow window, XAtom property, std::size_t maxBytes,
                           bool remove) {
    PropertyValue value;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const long units = static_cast<long>((maxBytes + 3) / 4);
    if (XGetWindowProperty(display, window, property, 0, units, remove ? True : False,
                           AnyPropertyType, &value.type, &value.format, &items, &after,
                           &data) != Success) {
        return {};
    }
    value.bytesAfter = after;
    if (data != nullptr) {
        if (value.format == 8) {
            value.bytes.assign(reinterpret_cast<const char*>(data), items);
        } else if (value.format == 32 && items > 0) {
            // Xlib hands format-32 items over as longs.
            value.number = static_cast<unsigned long>(*reinterpret_cast<const long*>(data));
        }
        XFree(data);
    }
    return value;
}

}  // namespace tavrix::platform
