// A wlroots compositor named by WAYLAND_DISPLAY as a whole back end: the screen copy's capture,
// its change watch and a virtual pointer and keyboard, each on a connection of its own, all
// sharing the compositor's loss.
#pragma once

#include <memory>

#include "desktop_back_end.h"
#include "outcome.h"

namespace tavrix::platform {

// Opens the wlroots back end into backEnd. Done, with what serves and what of it does not work
// as the reason, when the compositor offers its screen copy; else the reason says why not.
Outcome OpenWlrootsBackEnd(std::unique_ptr<DesktopBackEnd>& backEnd);

}  // namespace tavrix::platform
