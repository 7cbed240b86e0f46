#include "x11_painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <vector>

namespace tavrix::test {

bool PaintRoot(const std::string& displayName, int x, int y, int width, int height,
               const DesktopPicture& picture) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return false;
    }
    const int screen = DefaultScreen(display);
    // 32 bits per pixel, as the depth-24 visuals of Xvfb store them.
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, data,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            XPutPixel(image, col, row, picture(x + col, y + row));
        }
    }
    const Window root = RootWindow(display, screen);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetSubwindowMode(display, gc, IncludeInferiors);
    XPutImage(display, root, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XSync(display, False);
    XFreeGC(display, gc);
    XDestroyImage(image);  // frees data too
    XCloseDisplay(display);
    return true;
}

std::uint32_t AsymmetricPattern(int x, int y) {
    const std::uint32_t red = static_cast<std::uint32_t>((x * 7 + y) & 0xFF);
    const std::uint32_t green = static_cast<std::uint32_t>((y * 5 + 40) & 0xFF);
    const std::uint32_t blue = static_cast<std::uint32_t>(((x ^ y) * 3) & 0xFF);
    return (red << 16) | (green << 8) | blue;
}

}  // namespace tavrix::test
