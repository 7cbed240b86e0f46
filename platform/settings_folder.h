// Where a program keeps its settings files: in the user's configuration folder when it is
// installed (its folder is the bin of an install prefix that holds the install step's mark) or
// may not write its own folder; else beside itself (a program run from its build folder or a
// folder it was copied into).
#pragma once

#include <filesystem>

namespace tavrix::platform {

// Where the install step leaves its mark, relative to the folder it installs the programs in.
extern const char* const kInstalledMark;

// $XDG_CONFIG_HOME/tavrix when xdgConfigHome names an absolute folder, else
// home/.config/tavrix; empty when neither is known. Either argument may be null.
std::filesystem::path UserSettingsFolder(const char* xdgConfigHome, const char* home);

// Creates the folder, for its owner only, when it is missing; one that exists is left as it is.
// False when it cannot be made.
bool MakeSettingsFolder(const std::filesystem::path& folder);

// The user's settings folder from the environment, created when missing, when programFolder
// carries the install mark or this process may not write there; else programFolder. Also
// programFolder when the environment names no user folder.
std::filesystem::path SettingsFolder(const std::filesystem::path& programFolder);

}  // namespace tavrix::platform
