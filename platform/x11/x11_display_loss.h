// Whether the X display is still there, as every connection of the X back end finds out: Xlib
// calls the exit handler installed here, in place of ending the process, when a connection to
// the display breaks, and the first of them says so, once. The display does not come back on
// the same connections, so the loss is for good.
#pragma once

#include <functional>
#include <string>

struct _XDisplay;

namespace tavrix::platform {

class X11DisplayLoss {
public:
    X11DisplayLoss() = default;
    X11DisplayLoss(const X11DisplayLoss&) = delete;
    X11DisplayLoss& operator=(const X11DisplayLoss&) = delete;

    // Opens the display named by DISPLAY with its breaking reported here instead of ending the
    // process; nullptr when it cannot be opened. The loss must outlive the connection.
    _XDisplay* OpenDisplay();
    // Has an open connection's breaking reported here, as OpenDisplay does.
    void Watch(_XDisplay* display);
    // Gives a connection that outlives the loss back to Xlib's own exit handler.
    void Unwatch(_XDisplay* display);

    // onLost runs once, with the status line, when the first connection breaks. It runs inside
    // the Xlib call that found the break, so it should only note it and queue what follows.
    void SetLossListener(std::function<void(const std::string&)> onLost);

    // The status line of the loss; empty while the display is there.
    const std::string& Report() const { return report_; }

    // A connection to the display broke.
    void Lose();

private:
    std::function<void(const std::string&)> onLost_;
    std::string report_;
};

}  // namespace tavrix::platform
