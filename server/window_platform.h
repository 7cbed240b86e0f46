// The Qt platform TavrixServer's application starts on, chosen before it is built: the one the
// user named (QT_QPA_PLATFORM or -platform), none at all with --headless, else the window
// systems that answer here, with no window as the last resort rather than Qt's abort.
#pragma once

#include "server_options.h"

namespace tavrix::server {

// Sets QT_QPA_PLATFORM for the Qt application to come. True when the choice was the server's
// own, so that a run on "offscreen" then means that no display could be had.
bool ChooseWindowPlatform(const ServerOptions& options);

// The line that says the server runs without a window for want of a display.
inline constexpr const char* kNoDisplayLine = "No display to show a window on: running headless.";

}  // namespace tavrix::server
