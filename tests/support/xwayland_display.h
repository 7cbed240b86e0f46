// An Xwayland for one test, a client of the test's headless sway: rootless, as a Wayland session
// runs it for its X programs (each X window a window of the compositor's), or rootful (the whole
// X desktop in one window).
#pragma once

#include <QProcess>

#include <string>

#include "sway_session.h"

namespace tavrix::test {

class XwaylandDisplay {
public:
    // Whether Xwayland is installed; tests skip without it.
    static bool Installed();

    // Starts Xwayland on a free display and waits until it accepts clients. Started() tells
    // whether that worked. The session must outlive the display.
    XwaylandDisplay(const SwaySession& session, bool rootless);
    ~XwaylandDisplay();
    XwaylandDisplay(const XwaylandDisplay&) = delete;
    XwaylandDisplay& operator=(const XwaylandDisplay&) = delete;

    bool Started() const { return !name_.empty(); }
    // The display name, for example ":5".
    const std::string& Name() const { return name_; }
    // What Xwayland wrote to its standard error.
    std::string Log();

private:
    QProcess process_;
    std::string name_;
};

}  // namespace tavrix::test
