#include "qt_display_loss.h"

#include <QGuiApplication>

#include <cstdlib>
#include <utility>

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {

namespace {

// Qt's xcb platform calls exit() when it finds its connection broken, which may come before the
// socket's notifier has run; the exit handlers run then, before anything of the program's run is
// unwound. Exit handlers are process-wide by nature, so the watch that lives is kept here.
QtDisplayLoss* watchingAtExit = nullptr;
bool exitHandlerInstalled = false;

void LookAtExit() {
    if (watchingAtExit != nullptr) {
        watchingAtExit->LookAtExit();
    }
}

}  // namespace

QtDisplayLoss::QtDisplayLoss(std::function<void(const std::string&)> onLost) {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return;
    }
    display_ = display;
    loss_.SetLossListener(std::move(onLost));
    loss_.Watch(display);
    socket_ =
        std::make_unique<ClosedSocketWatch>(XConnectionNumber(display), [this] { loss_.Lose(); });
    watchingAtExit = this;
    if (!exitHandlerInstalled) {
        exitHandlerInstalled = std::atexit(platform::LookAtExit) == 0;
    }
}

// Qt closes its connection after the watch is gone, and a break found then must not reach it.
QtDisplayLoss::~QtDisplayLoss() {
    if (watchingAtExit == this) {
        watchingAtExit = nullptr;
    }
    if (display_ != nullptr) {
        loss_.Unwatch(display_);
    }
}

void QtDisplayLoss::LookAtExit() {
    if (socket_ && loss_.Report().empty() && socket_->Closed()) {
        loss_.Lose();
    }
}

}  // namespace tavrix::platform
