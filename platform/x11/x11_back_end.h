// The X display named by DISPLAY as a whole back end: XShm capture, Damage hints, XTest input and
// the clipboard, each on a connection of its own, all sharing the display's loss.
#pragma once

#include <memory>

#include "desktop_back_end.h"
#include "outcome.h"

namespace tavrix::platform {

// Opens the X back end into backEnd. Done, with what serves and what of it does not work as the
// reason, when the display can be captured; else the reason says why not.
Outcome OpenX11BackEnd(std::unique_ptr<DesktopBackEnd>& backEnd);

}  // namespace tavrix::platform
