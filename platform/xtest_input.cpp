#include "xtest_input.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

#include "virtual_key_keysyms.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tavrix::platform {

namespace {

// X's button numbers.
constexpr unsigned kLeftButton = 1;
constexpr unsigned kRightButton = 3;

}  // namespace

struct XTestInput::Connection {
    Display* display = nullptr;
    int screen = 0;
    // Keysyms the layout lacked, bound by us to keycodes that were empty, oldest first. They
    // stay bound after the key is released: a client may look the keysym up only when it
    // handles the event, and the release must find the keycode the press used. They are
    // unbound when the keycode is needed for another keysym and when the connection closes.
    std::deque<std::pair<KeyCode, KeySym>> bound;

    ~Connection() {
        for (const auto& [code, keysym] : bound) {
            Bind(code, NoSymbol);
        }
        XSync(display, False);
        XCloseDisplay(display);
    }

    void Bind(KeyCode code, KeySym keysym) { XChangeKeyboardMapping(display, code, 1, &keysym, 1); }

    // Takes in keyboard mapping changes made since the last look, so that keysyms are found on
    // the layout now in force.
    void RefreshMapping() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            }
        }
    }

    KeyCode BoundCode(KeySym keysym) const {
        const auto found = std::find_if(bound.begin(), bound.end(), [keysym](const auto& entry) {
            return entry.second == keysym;
        });
        return found == bound.end() ? 0 : found->first;
    }

    // A keycode with no keysym at all on the server's current mapping, highest first (the top of
    // the range is the least likely to be a real key); 0 when every keycode carries one.
    KeyCode EmptyKeycode() const {
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode),
                                          maxCode - minCode + 1, &perCode);
        if (map == nullptr) {
            return 0;
        }
        KeyCode empty = 0;
        for (int code = maxCode; code >= minCode && empty == 0; --code) {
            const KeySym* symbols = map + static_cast<std::ptrdiff_t>(code - minCode) * perCode;
            if (std::all_of(symbols, symbols + perCode, [](KeySym s) { return s == NoSymbol; })) {
                empty = static_cast<KeyCode>(code);
            }
        }
        XFree(map);
        return empty;
    }

    // Binds a keysym the layout lacks to an empty keycode, or else to the one we bound longest
    // ago. 0 when neither exists.
    KeyCode BindSpare(KeySym keysym) {
        KeyCode code = EmptyKeycode();
        if (code == 0 && !bound.empty()) {
            code = bound.front().first;
            bound.pop_front();
        }
        if (code == 0) {
            return 0;
        }
        Bind(code, keysym);
        bound.emplace_back(code, keysym);
        XSync(display, False);
        return code;
    }

    KeyCode CodeFor(KeySym keysym, bool pressed) {
        RefreshMapping();
        if (const KeyCode code = BoundCode(keysym); code != 0) {
            return code;
        }
        if (const KeyCode code = XKeysymToKeycode(display, keysym); code != 0) {
            return code;
        }
        // A key that was never pressed needs no release.
        return pressed ? BindSpare(keysym) : 0;
    }
};

XTestInput::XTestInput() = default;
XTestInput::~XTestInput() = default;

bool XTestInput::Open() {
    connection_.reset();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        return false;
    }
    // Our input must not wait behind another client's grab of the server.
    XTestGrabControl(display, True);
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->screen = XDefaultScreen(display);
    connection_ = std::move(connection);
    return true;
}

void XTestInput::MovePointer(int x, int y) {
    if (!connection_) {
        return;
    }
    XTestFakeMotionEvent(connection_->display, connection_->screen, x, y, CurrentTime);
    XFlush(connection_->display);
}

void XTestInput::Button(PointerButton button, bool pressed) {
    if (!connection_) {
        return;
    }
    const unsigned number = button == PointerButton::Left ? kLeftButton : kRightButton;
    XTestFakeButtonEvent(connection_->display, number, pressed ? True : False, CurrentTime);
    XFlush(connection_->display);
}

void XTestInput::Key(std::uint8_t virtualKey, bool pressed) {
    const unsigned long keysym = KeysymForVirtualKey(virtualKey);
    if (keysym != 0) {
        KeysymEvent(keysym, pressed);
    }
}

bool XTestInput::KeysymEvent(unsigned long keysym, bool pressed) {
    if (!connection_) {
        return false;
    }
    const KeyCode code = connection_->CodeFor(keysym, pressed);
    if (code == 0) {
        return false;
    }
    XTestFakeKeyEvent(connection_->display, code, pressed ? True : False, CurrentTime);
    XFlush(connection_->display);
    return true;
}

}  // namespace tavrix::platform
