// What both sides of an X selection share, the reading of another program's text and the
// answering of programs that ask for ours: the atoms they name things by, windows of our own,
// the server's time and the reading of a property.
#pragma once

#include <cstddef>
#include <string>

struct _XDisplay;

namespace tavrix::platform {

// Xlib's atoms and windows are plain numbers; these headers must not see Xlib's own names.
using XAtom = unsigned long;
using XWindow = unsigned long;

struct SelectionAtoms {
    XAtom clipboard = 0;
    XAtom primary = 0;
    // The targets a selection can be converted to, and the types of their answers.
    XAtom targets = 0;
    XAtom utf8String = 0;
    XAtom string = 0;
    XAtom text = 0;
    XAtom timestamp = 0;
    XAtom incr = 0;
    XAtom atom = 0;
    XAtom integer = 0;
    // Our windows' properties: where another program puts the text we asked for, and the one
    // whose change tells the server's time.
    XAtom received = 0;
    XAtom clock = 0;
};

SelectionAtoms InternSelectionAtoms(_XDisplay* display);

// An unmapped window of ours that hears of the changes of its own properties.
XWindow CreateHiddenWindow(_XDisplay* display);

// The server's time now, learnt from the notice of a change to one of window's properties: the
// time a selection is taken with. Xlib's CurrentTime (0) when no notice came.
unsigned long ServerTime(_XDisplay* display, XWindow window, const SelectionAtoms& atoms);

struct PropertyValue {
    XAtom type = 0;  // 0 (None) when the window has no such property
    int format = 0;
    std::string bytes;           // the value of a format-8 property
    unsigned long number = 0;    // the first item of a format-32 one
    std::size_t bytesAfter = 0;  // what is left of it beyond what was read
};

// Reads up to maxBytes (rounded up to whole 32-bit units, as X counts) of a property of one of
// our windows; with remove, deletes the property once it has been read whole.
PropertyValue ReadProperty(_XDisplay* display, XWindow window, XAtom property, std::size_t maxBytes,
                           bool remove);

}  // namespace tavrix::platform
