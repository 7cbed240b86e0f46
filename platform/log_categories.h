// The program's diagnostics, one logging category for each area. All are off by default; a
// person reporting a fault switches them on through QT_LOGGING_RULES, for example
// QT_LOGGING_RULES="tavrix.*.debug=true" for all of them, or "tavrix.capture.debug=true" for one.
#pragma once

#include <QLoggingCategory>

namespace tavrix::platform {

// Connections and their phases: accepted, classified, signed in, ended, and why.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
// The choice of the desktop back end and the capture: rebuilds, failed grabs and their retries.
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
// The synthetic input: injectors opened, keys that have no key on the desktop.
Q_DECLARE_LOGGING_CATEGORY(lcInput)
// The browser page's front door and its WebSockets.
Q_DECLARE_LOGGING_CATEGORY(lcWeb)
// The desktop portal's session and its PipeWire stream.
Q_DECLARE_LOGGING_CATEGORY(lcPortal)

}  // namespace tavrix::platform
