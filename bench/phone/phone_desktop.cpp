#include "phone_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrix::bench {

struct PhoneDesktop::Connection {
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
    Window board = 0;
    Window cover = 0;
    Window tiles = 0;

    ~Connection() {
        XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    // A window of the benchmark's own, placed where it is told: no window manager decides.
    Window MakeWindow() {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        return XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attributes);
    }

    void Place(Window window, const DesktopRect& area) {
        XMoveResizeWindow(display, window, area.x, area.y, static_cast<unsigned>(area.width),
                          static_cast<unsigned>(area.height));
    }

    void Fill(Window window, int x, int y, int width, int height, std::uint32_t rgb) {
        XSetForeground(display, gc, rgb);
        XFillRectangle(display, window, gc, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
    }

    // The child of the root with that name, or 0.
    Window Named(const std::string& title) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) {
            return 0;
        }
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                found = title == name ? children[i] : 0;
                XFree(name);
            }
        }
        XFree(children);
        return found;
    }
};

PhoneDesktop::PhoneDesktop(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return;
    }
    // Pixels are then 0xRRGGBB as they stand.
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    if (DefaultDepth(display, DefaultScreen(display)) < 24 || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
        XCloseDisplay(display);
        return;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    connection_->root = DefaultRootWindow(display);
    connection_->gc = XCreateGC(display, connection_->root, 0, nullptr);
    connection_->board = connection_->MakeWindow();
    connection_->cover = connection_->MakeWindow();
    connection_->tiles = connection_->MakeWindow();
}

PhoneDesktop::~PhoneDesktop() = default;

void PhoneDesktop::SetRootColour(std::uint32_t rgb) {
    XSetWindowBackground(connection_->display, connection_->root, rgb);
    XClearWindow(connection_->display, connection_->root);
    XSync(connection_->display, False);
}

void PhoneDesktop::ShowBoard(const DesktopRect& area, std::uint32_t rgb) {
    XSetWindowBackground(connection_->display, connection_->board, rgb);
    connection_->Place(connection_->board, area);
    XMapRaised(connection_->display, connection_->board);
    XClearWindow(connection_->display, connection_->board);
    XSync(connection_->display, False);
}

void PhoneDesktop::PaintOnBoard(const DesktopRect& area, std::uint32_t rgb) {
    XWindowAttributes board{};
    XGetWindowAttributes(connection_->display, connection_->board, &board);
    connection_->Fill(connection_->board, area.x - board.x, area.y - board.y, area.width,
                      area.height, rgb);
    XSync(connection_->display, False);
}

void PhoneDesktop::ShowCover(const DesktopRect& area, std::uint32_t rgb) {
    Connection& c = *connection_;
    XSetWindowBackground(c.display, c.cover, rgb);
    c.Place(c.cover, area);
    XMapRaised(c.display, c.cover);
    XClearWindow(c.display, c.cover);
    XSync(c.display, False);
}

void PhoneDesktop::ShowTiles(const DesktopRect& area) {
    Connection& c = *connection_;
    c.Place(c.tiles, area);
    XMapRaised(c.display, c.tiles);
    // Mapped without a background of its own, it is painted once here and keeps that while
    // nothing covers it.
    XSync(c.display, False);
    for (int ty = 0; ty * kTileEdge < area.height; ++ty) {
        for (int tx = 0; tx * kTileEdge < area.width; ++tx) {
            c.Fill(c.tiles, tx * kTileEdge, ty * kTileEdge, kTileEdge, kTileEdge,
                   TileColour((area.x / kTileEdge) + tx, (area.y / kTileEdge) + ty));
        }
    }
    XSync(c.display, False);
}

void PhoneDesktop::HideCoverAndTiles() {
    XUnmapWindow(connection_->display, connection_->cover);
    XUnmapWindow(connection_->display, connection_->tiles);
    XSync(connection_->display, False);
}

bool PhoneDesktop::MoveWindow(const std::string& title, int x, int y) {
    const Window window = connection_->Named(title);
    if (window != 0) {
        XMoveWindow(connection_->display, window, x, y);
        XSync(connection_->display, False);
    }
    return window != 0;
}

}  // namespace tavrix::bench
