#include "x_session.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bit>
#include <thread>

namespace tavrix::demo {

struct XSession::Connection {
    Display* display = nullptr;
    Window root = 0;

    ~Connection() { XCloseDisplay(display); }
};

namespace {

// The window's title, from _NET_WM_NAME (UTF-8) or else WM_NAME.
std::string WindowTitle(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && type == utf8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    } else if (char* name = nullptr; XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

// While the windows are looked at one by one, any of them may go away: Xlib's default handler
// would end the process over that.
int IgnoreVanishedWindow(Display* /*display*/, XErrorEvent* /*error*/) {
    return 0;
}

std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
    return mask == 0 ? 0 : static_cast<std::uint8_t>((pixel & mask) >> std::countr_zero(mask));
}

}  // namespace

XSession::XSession(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    connection_->root = DefaultRootWindow(display);
}

XSession::~XSession() = default;

int XSession::ScreenWidth() const {
    return connection_ ? DisplayWidth(connection_->display, DefaultScreen(connection_->display))
                       : 0;
}

int XSession::ScreenHeight() const {
    return connection_ ? DisplayHeight(connection_->display, DefaultScreen(connection_->display))
                       : 0;
}

Picture XSession::CaptureScreen(int x, int y, int width, int height) const {
    if (!connection_ || width <= 0 || height <= 0) {
        return {};
    }
    XImage* image =
        XGetImage(connection_->display, connection_->root, x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    Picture picture{width, height, {}};
    picture.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const unsigned long pixel = XGetPixel(image, col, row);
            picture.rgb.push_back(Channel(pixel, image->red_mask));
            picture.rgb.push_back(Channel(pixel, image->green_mask));
            picture.rgb.push_back(Channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return picture;
}

std::vector<WindowArea> XSession::WindowsTitled(const std::string& title) const {
    std::vector<WindowArea> found;
    if (!connection_) {
        return found;
    }
    Display* display = connection_->display;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, connection_->root, &rootReturn, &parent, &children, &count)) {
        return found;
    }
    XSync(display, False);
    const auto previousHandler = XSetErrorHandler(IgnoreVanishedWindow);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable || WindowTitle(display, children[i]) != title) {
            continue;
        }
        int x = 0;
        int y = 0;
        Window child = 0;
        if (XTranslateCoordinates(display, children[i], connection_->root, 0, 0, &x, &y, &child)) {
            found.push_back({children[i], x, y, attributes.width, attributes.height});
        }
    }
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

void XSession::Focus(const WindowArea& area) {
    if (!connection_) {
        return;
    }
    XSetInputFocus(connection_->display, area.window, RevertToPointerRoot, CurrentTime);
    XSync(connection_->display, False);
}

void XSession::Click(int x, int y, unsigned int button) {
    if (!connection_) {
        return;
    }
    Display* display = connection_->display;
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

void XSession::Key(unsigned long keysym, bool pressed) {
    Display* display = connection_->display;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code != 0) {
        XTestFakeKeyEvent(display, code, pressed ? True : False, CurrentTime);
    }
}

void XSession::PressChord(const std::vector<std::string>& keysymNames) {
    if (!connection_) {
        return;
    }
    std::vector<unsigned long> keysyms;
    for (const std::string& name : keysymNames) {
        keysyms.push_back(XStringToKeysym(name.c_str()));
    }
    for (const unsigned long keysym : keysyms) {
        Key(keysym, true);
    }
    for (auto keysym = keysyms.rbegin(); keysym != keysyms.rend(); ++keysym) {
        Key(*keysym, false);
    }
    XSync(connection_->display, False);
}

void XSession::Type(const std::string& text, std::chrono::milliseconds pause) {
    if (!connection_) {
        return;
    }
    Display* display = connection_->display;
    for (const char character : text) {
        const KeySym keysym = character == ' ' ? XK_space
                              : character == '\n'
                                  ? XK_Return
                                  : static_cast<KeySym>(static_cast<unsigned char>(character));
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (code == 0) {
            continue;
        }
        // The keysym in the second column of its keycode is the shifted one.
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
        if (shifted) {
            Key(XK_Shift_L, true);
        }
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shifted) {
            Key(XK_Shift_L, false);
        }
        XSync(display, False);
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace tavrix::demo
