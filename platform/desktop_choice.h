// The choice of the desktop back end, made once at the server's start: a wlroots compositor where
// WAYLAND_DISPLAY names one that offers its screen copy, otherwise the desktop portal of a
// Wayland session, otherwise the X display named by DISPLAY. Only the back ends this build holds
// are tried; the others say why they were not.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "desktop_back_end.h"

namespace tavrix::platform {

struct DesktopChoice {
    // nullptr when no back end can serve.
    std::unique_ptr<DesktopBackEnd> backEnd;
    // What serves, and why the back ends tried before it were not taken.
    std::string report;
};

// settingsFolder is where the portal keeps its restore token.
DesktopChoice ChooseDesktop(const std::filesystem::path& settingsFolder);

}  // namespace tavrix::platform
