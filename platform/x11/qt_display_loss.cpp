#include "qt_display_loss.h"

#include <QGuiApplication>

#include <utility>

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {

QtDisplayLoss::QtDisplayLoss(std::function<void(const std::string&)> onLost) {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return;
    }
    loss_.SetLossListener(std::move(onLost));
    loss_.Watch(display);
    socket_ =
        std::make_unique<ClosedSocketWatch>(XConnectionNumber(display), [this] { loss_.Lose(); });
}

}  // namespace tavrix::platform
