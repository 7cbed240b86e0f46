// What the screen the program runs on means for its windows.
#pragma once

#include "view_state.h"

namespace tavrix::client {

// The viewport for the primary screen's orientation.
Viewport ViewportForScreen();

// The primary screen is a handheld's (its shorter side at most kHandheldScreenSide pixels): the
// dialogs then fill it instead of taking their own size.
inline constexpr int kHandheldScreenSide = 480;
bool ScreenIsHandheldSized();

}  // namespace tavrix::client
