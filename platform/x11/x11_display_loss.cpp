#include "x11_display_loss.h"

#include <utility>

#include "log_categories.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {

namespace {

// Xlib's own handler prints its line and ends the process before the exit handler is asked; this
// one only returns, so that the exit handler of the broken connection decides. Xlib keeps one
// handler for the whole process.
int LetTheExitHandlerDecide(Display*) {
    return 0;
}

void OnConnectionBroken(Display*, void* loss) {
    static_cast<X11DisplayLoss*>(loss)->Lose();
}

}  // namespace

_XDisplay* X11DisplayLoss::OpenDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
        Watch(display);
    }
    return display;
}

void X11DisplayLoss::Watch(_XDisplay* display) {
    XSetIOErrorHandler(LetTheExitHandlerDecide);
    XSetIOErrorExitHandler(display, OnConnectionBroken, this);
}

void X11DisplayLoss::Unwatch(_XDisplay* display) {
    XSetIOErrorExitHandler(display, nullptr, nullptr);
}

void X11DisplayLoss::SetLossListener(std::function<void(const std::string&)> onLost) {
    onLost_ = std::move(onLost);
}

void X11DisplayLoss::Lose() {
    if (!report_.empty()) {
        return;
    }
    const char* name = XDisplayName(nullptr);
    report_ = std::string("The X display ") + (name != nullptr ? name : "") + " went away.";
    qCDebug(lcCapture, "%s", report_.c_str());
    if (onLost_) {
        onLost_(report_);
    }
}

}  // namespace tavrix::platform
