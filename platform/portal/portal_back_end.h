// The desktop portal of a Wayland session (GNOME, KDE) as a whole back end: the shared screen's
// PipeWire stream as capture, each frame with its changed areas, and the portal's remote desktop,
// where it has one, as input, all over one PortalDesktop. The user's answer in the portal's dialog
// comes later, once started.
#pragma once

#include <filesystem>
#include <memory>

#include "desktop_back_end.h"
#include "outcome.h"

namespace tavrix::platform {

// Opens the portal back end into backEnd, its restore token kept in settingsFolder. Done, with what
// the user is asked as the reason, when the session bus offers the portal's screen cast (driven
// through its remote desktop where it offers one too); else the reason says why not.
Outcome OpenPortalBackEnd(const std::filesystem::path& settingsFolder,
                          std::unique_ptr<DesktopBackEnd>& backEnd);

}  // namespace tavrix::platform
