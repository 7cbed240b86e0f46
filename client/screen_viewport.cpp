#include "screen_viewport.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace tavrix::client {

namespace {

QSize PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

}  // namespace

Viewport ViewportForScreen() {
    const QSize size = PrimaryScreenSize();
    return ViewportForSize(size.width(), size.height());
}

bool ScreenIsHandheldSized() {
    const QSize size = PrimaryScreenSize();
    return !size.isEmpty() && std::min(size.width(), size.height()) <= kHandheldScreenSide;
}

}  // namespace tavrix::client
