// Whether a window can be shown here, asked before any Qt application exists: a program that
// would otherwise abort in Qt for want of a display can run without windows instead.
#pragma once

#include <string>

namespace tavrix::platform {

// True when WAYLAND_DISPLAY names a compositor's socket (absolute, or in XDG_RUNTIME_DIR) that
// takes a connection.
bool WaylandDisplayAnswers();

// True when the X display of that name (DISPLAY when empty) opens.
bool XDisplayOpens(const std::string& name);

}  // namespace tavrix::platform
