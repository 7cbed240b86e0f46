// Where a program keeps its settings files: beside itself while that folder can be written (a
// program run from its build or unpacked folder), else in the user's configuration folder (an
// installed program).
#pragma once

#include <filesystem>

namespace tavrix::platform {

// $XDG_CONFIG_HOME/tavrix when xdgConfigHome names an absolute folder, else
// home/.config/tavrix; empty when neither is known. Either argument may be null.
std::filesystem::path UserSettingsFolder(const char* xdgConfigHome, const char* home);

// programFolder when this process may write there; else the user's settings folder from the
// environment, created (for its owner only) when missing.
std::filesystem::path SettingsFolder(const std::filesystem::path& programFolder);

}  // namespace tavrix::platform
