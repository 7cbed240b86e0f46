// SIGTERM, SIGINT, SIGHUP (the terminal that started the program has closed) and SIGQUIT end a
// program the way its Exit command does: the handler runs on the program's one thread, through
// the event loop, never inside the signal itself.
#pragma once

#include <functional>

namespace tavrix::platform {

// Installs the handlers; onQuit runs once per signal received. Call once, after the Qt
// application exists. False when the signals cannot be routed.
bool RouteQuitSignals(std::function<void()> onQuit);

}  // namespace tavrix::platform
