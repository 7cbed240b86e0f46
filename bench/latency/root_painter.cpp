#include "root_painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>

namespace tavrix::bench {

struct RootPainter::Connection {
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;

    ~Connection() {
        XFreeGC(display, gc);
        XCloseDisplay(display);
    }
};

namespace {

// One 8-bit channel moved into the place its mask gives it in a pixel of a true-colour visual.
unsigned long Place(std::uint32_t channel, unsigned long mask) {
    return mask == 0 ? 0 : (static_cast<unsigned long>(channel) << std::countr_zero(mask)) & mask;
}

}  // namespace

RootPainter::RootPainter(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    connection_->root = DefaultRootWindow(display);
    connection_->gc = XCreateGC(display, connection_->root, 0, nullptr);
    connection_->visual = DefaultVisual(display, DefaultScreen(display));
    // Paint over any window, as a change anywhere on the screen would.
    XSetSubwindowMode(display, connection_->gc, IncludeInferiors);
}

RootPainter::~RootPainter() = default;

void RootPainter::Fill(int x, int y, int width, int height, std::uint32_t rgb) {
    if (!connection_ || width <= 0 || height <= 0) {
        return;
    }
    const Visual* visual = connection_->visual;
    const unsigned long pixel = Place((rgb >> 16) & 0xFF, visual->red_mask) |
                                Place((rgb >> 8) & 0xFF, visual->green_mask) |
                                Place(rgb & 0xFF, visual->blue_mask);
    XSetForeground(connection_->display, connection_->gc, pixel);
    XFillRectangle(connection_->display, connection_->root, connection_->gc, x, y,
                   static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(connection_->display, False);
}

}  // namespace tavrix::bench
