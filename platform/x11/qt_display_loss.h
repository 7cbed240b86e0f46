// Hears of Qt's own connection to the X display breaking, for a program on Qt's xcb platform.
// Qt ends the program at once when it finds the break and offers no hook: the break is heard
// here first, from Xlib's exit handler on Qt's connection or from the end of its socket, so that
// the program can save what it must and say why before that happens.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "closed_socket_watch.h"
#include "x11_display_loss.h"

namespace tavrix::platform {

class QtDisplayLoss {
public:
    // onLost runs once with the line that says so. Off Qt's xcb platform nothing is watched.
    explicit QtDisplayLoss(std::function<void(const std::string&)> onLost);
    ~QtDisplayLoss();
    QtDisplayLoss(const QtDisplayLoss&) = delete;
    QtDisplayLoss& operator=(const QtDisplayLoss&) = delete;

    // The program is ending through exit(): if the display's socket closed, the loss is heard
    // now, with the program's objects still alive.
    void LookAtExit();

private:
    // Qt's connection, which outlives the watch; nullptr off Qt's xcb platform.
    _XDisplay* display_ = nullptr;
    X11DisplayLoss loss_;
    std::unique_ptr<ClosedSocketWatch> socket_;
};

}  // namespace tavrix::platform
