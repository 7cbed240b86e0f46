// Writing either program's settings file ahead of its start, so that a tryout, a test or a
// benchmark starts it ready to go, with the program's own settings code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "server_settings.h"

namespace tavrix::demo {

// Writes svconfig.cfg into folder: the defaults, with this port and password (cut to what the
// field holds). Returns the record written; nothing when the file could not be written. The
// program's settings in memory are reset afterwards.
std::optional<server::ServerSettings> PrefillServerSettings(const std::filesystem::path& folder,
                                                            int port, const std::string& password);

// Writes clconfig.cfg into folder: this server and password, as the connect dialog stores them.
// False when the file could not be written. The settings in memory are reset afterwards.
bool PrefillClientSettings(const std::filesystem::path& folder, const std::string& host, int port,
                           const std::string& password);

}  // namespace tavrix::demo
