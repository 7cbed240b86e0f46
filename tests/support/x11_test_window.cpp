#include "x11_test_window.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tavrix::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kInputMask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;

// Key events carry the keysym and text of the layout in force when they are looked at, as
// XLookupString finds them, but from the server's keyboard description read at that moment:
// Xlib's own copy catches up with a burst of mapping changes only lazily, and can still lack a
// keycode bound a moment before its key event.
WindowInput KeyInputOf(XKeyEvent& event, WindowInput::Kind kind) {
    WindowInput input{kind, 0, event.x, event.y, {}, {}};
    XkbDescPtr keyboard = XkbGetMap(event.display, XkbAllClientInfoMask, XkbUseCoreKbd);
    KeySym keysym = NoSymbol;
    unsigned consumed = 0;
    if (keyboard != nullptr && XkbTranslateKeyCode(keyboard, static_cast<KeyCode>(event.keycode),
                                                   event.state, &consumed, &keysym)) {
        char text[32] = {};
        const int length = XkbTranslateKeySym(event.display, &keysym, event.state & ~consumed, text,
                                              sizeof(text), nullptr);
        input.text.assign(text, static_cast<std::size_t>(length > 0 ? length : 0));
    }
    if (keyboard != nullptr) {
        XkbFreeKeyboard(keyboard, XkbAllClientInfoMask, True);
    }
    input.keysym = KeysymName(keysym);
    return input;
}

// The server's keyboard mapping: perCode keysyms for every keycode from minCode on.
std::vector<KeySym> MappingOf(Display* display, int& minCode, int& perCode) {
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                                      &perCode);
    if (map == nullptr) {
        return {};
    }
    std::vector<KeySym> mapping(map,
                                map + static_cast<std::ptrdiff_t>(maxCode - minCode + 1) * perCode);
    XFree(map);
    return mapping;
}

}  // namespace

std::string KeysymName(unsigned long keysym) {
    const char* name = XKeysymToString(keysym);
    return name != nullptr ? name : "";
}

struct X11TestWindow::Connection {
    Display* display = nullptr;
    Window window = 0;

    ~Connection() {
        if (window != 0) {
            XDestroyWindow(display, window);
        }
        XCloseDisplay(display);
    }

    // Reads what has arrived, waiting up to `deadline` for the first of it.
    void Collect(std::vector<WindowInput>& into, Clock::time_point deadline) {
        XFlush(display);
        if (XPending(display) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd waiting{ConnectionNumber(display), POLLIN, 0};
            poll(&waiting, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
                case ButtonPress:
                case ButtonRelease:
                    into.push_back(WindowInput{event.type == ButtonPress
                                                   ? WindowInput::Kind::ButtonDown
                                                   : WindowInput::Kind::ButtonUp,
                                               static_cast<int>(event.xbutton.button),
                                               event.xbutton.x,
                                               event.xbutton.y,
                                               {},
                                               {}});
                    break;
                case KeyPress:
                    into.push_back(KeyInputOf(event.xkey, WindowInput::Kind::KeyDown));
                    break;
                case KeyRelease:
                    into.push_back(KeyInputOf(event.xkey, WindowInput::Kind::KeyUp));
                    break;
                default:
                    break;
            }
        }
    }
};

X11TestWindow::X11TestWindow(const std::string& displayName, int x, int y, int width, int height) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = kInputMask | StructureNotifyMask;
    connection->window =
        XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, connection->window);
    XEvent event;
    do {
        XWindowEvent(display, connection->window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display, connection->window, RevertToParent, CurrentTime);
    XSync(display, False);
    connection_ = std::move(connection);
}

X11TestWindow::~X11TestWindow() = default;

bool X11TestWindow::Ready() const {
    return connection_ != nullptr;
}

std::vector<WindowInput> X11TestWindow::WaitForInput(std::size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (connection_ && pending_.size() < count && Clock::now() < deadline) {
        connection_->Collect(pending_, deadline);
    }
    std::vector<WindowInput> input;
    input.swap(pending_);
    return input;
}

std::vector<WindowInput> X11TestWindow::InputWithin(int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (connection_ && Clock::now() < deadline) {
        connection_->Collect(pending_, deadline);
    }
    std::vector<WindowInput> input;
    input.swap(pending_);
    return input;
}

bool X11TestWindow::PointerPosition(int& x, int& y) {
    if (!connection_) {
        return false;
    }
    Window root = 0;
    Window child = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    return XQueryPointer(connection_->display, DefaultRootWindow(connection_->display), &root,
                         &child, &x, &y, &windowX, &windowY, &mask) != 0;
}

int X11TestWindow::KeycodeOf(const std::string& keysymName) {
    if (!connection_) {
        return 0;
    }
    int minCode = 0;
    int perCode = 0;
    const std::vector<KeySym> map = MappingOf(connection_->display, minCode, perCode);
    const auto found = std::find(map.begin(), map.end(), XStringToKeysym(keysymName.c_str()));
    return found == map.end() ? 0 : minCode + static_cast<int>(found - map.begin()) / perCode;
}

std::vector<unsigned long> X11TestWindow::KeyboardMapping() {
    if (!connection_) {
        return {};
    }
    int minCode = 0;
    int perCode = 0;
    return MappingOf(connection_->display, minCode, perCode);
}

bool X11TestWindow::SetNumLock(bool on) {
    if (!connection_) {
        return false;
    }
    Display* display = connection_->display;
    const unsigned mask = XkbKeysymToModifiers(display, XK_Num_Lock);
    if (mask == 0) {
        return false;
    }
    const bool locked = XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0) != 0;
    XSync(display, False);
    return locked;
}

}  // namespace tavrix::test
