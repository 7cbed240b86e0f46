// The desktop portal's restore token: what lets the portal share the screen the user chose before
// without asking again. Kept in a file of its own beside the settings, readable by its owner only.
#pragma once

#include <filesystem>
#include <string>

namespace tavrix::platform {

// The file's name inside the settings folder.
inline constexpr const char* kPortalTokenFile = "portal-token";

// The token kept in file; empty when there is none or it cannot be read.
std::string LoadPortalToken(const std::filesystem::path& file);

// Replaces the token in file at once (a new file renamed over the old one), mode 0600; an empty
// token removes the file. False when that failed.
bool SavePortalToken(const std::filesystem::path& file, const std::string& token);

}  // namespace tavrix::platform
