#include "xtest_input.h"

#include <cstdlib>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

#include "virtual_key_keysyms.h"
#include "x11_display_loss.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tavrix::platform {

namespace {

// X's button numbers.
constexpr unsigned kLeftButton = 1;
constexpr unsigned kRightButton = 3;

// The server's keyboard mapping as it is at the moment of asking: for every keycode its
// keysyms, the first of which is the one the key types on the first level, without shift, Num
// Lock or any other modifier.
class KeyboardMapping {
public:
    explicit KeyboardMapping(Display* display) {
        XDisplayKeycodes(display, &minCode_, &maxCode_);
        symbols_ = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode_),
                                       maxCode_ - minCode_ + 1, &perCode_);
    }
    ~KeyboardMapping() {
        if (symbols_ != nullptr) {
            XFree(symbols_);
        }
    }
    KeyboardMapping(const KeyboardMapping&) = delete;
    KeyboardMapping& operator=(const KeyboardMapping&) = delete;

    // The lowest keycode that types the keysym on its first level; 0 for none.
    KeyCode FirstLevelCode(KeySym keysym) const {
        for (int code = minCode_; symbols_ != nullptr && code <= maxCode_; ++code) {
            if (Symbols(code)[0] == keysym) {
                return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }

    // A keycode with no keysym at all, highest first (the top of the range is the least likely
    // to be a real key); 0 when every keycode carries one.
    KeyCode EmptyCode() const {
        for (int code = maxCode_; symbols_ != nullptr && code >= minCode_; --code) {
            const KeySym* symbols = Symbols(code);
            if (std::all_of(symbols, symbols + perCode_, [](KeySym s) { return s == NoSymbol; })) {
                return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }

private:
    const KeySym* Symbols(int code) const {
        return symbols_ + static_cast<std::ptrdiff_t>(code - minCode_) * perCode_;
    }

    int minCode_ = 0;
    int maxCode_ = 0;
    int perCode_ = 0;
    KeySym* symbols_ = nullptr;
};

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

    // The server tells every client of every mapping change. The mapping is read afresh for
    // every key, so the notices are only taken off the queue, where they would pile up.
    void DiscardNotices() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }

    // Binds a keysym that no key types on its first level to an empty keycode, or else to the
    // one we bound longest ago. 0 when neither exists.
    KeyCode BindSpare(KeySym keysym, const KeyboardMapping& mapping) {
        KeyCode code = mapping.EmptyCode();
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
        DiscardNotices();
        const KeyboardMapping mapping(display);
        // A keycode that carries the keysym only on a shifted level types another one: KP_Insert
        // for KP_0 while Num Lock is off, "&" for "1" on a French layout. Such a keysym gets a
        // spare keycode of its own, as one the layout lacks does; the spare keycodes we bound
        // are found here too, as they carry their keysym on the first level.
        if (const KeyCode code = mapping.FirstLevelCode(keysym); code != 0) {
            return code;
        }
        // A key that was never pressed needs no release.
        return pressed ? BindSpare(keysym, mapping) : 0;
    }
};

XTestInput::XTestInput(X11DisplayLoss* loss) : loss_(loss) {}
XTestInput::~XTestInput() = default;

Outcome XTestInput::Open() {
    connection_.reset();
    Display* display = loss_ != nullptr ? loss_->OpenDisplay() : XOpenDisplay(nullptr);
    if (display == nullptr) {
        return Outcome::ForGood("cannot open the X display named by DISPLAY");
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        return Outcome::ForGood("the X display offers no XTest");
    }
    // Our input must not wait behind another client's grab of the server.
    XTestGrabControl(display, True);
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->screen = XDefaultScreen(display);
    connection_ = std::move(connection);
    return Outcome::Ok();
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

void XTestInput::Wheel(int vertical, int horizontal) {
    if (!connection_) {
        return;
    }
    // X has no wheel axis: each step is one click of button 4 (up), 5 (down), 6 (left) or 7
    // (right), as a real mouse's wheel gives them.
    struct Axis {
        int steps;
        unsigned back;
        unsigned forth;
    };
    for (const Axis& axis : {Axis{vertical, 4, 5}, Axis{horizontal, 6, 7}}) {
        const unsigned button = axis.steps < 0 ? axis.back : axis.forth;
        for (int step = 0; step < std::abs(axis.steps); ++step) {
            XTestFakeButtonEvent(connection_->display, button, True, CurrentTime);
            XTestFakeButtonEvent(connection_->display, button, False, CurrentTime);
        }
    }
    XFlush(connection_->display);
}

void XTestInput::Keysym(std::uint32_t keysym, bool pressed) {
    KeysymEvent(keysym, pressed);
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
