// The folders the measured programs run from: each program keeps its settings file beside
// itself, so a private copy with its own settings leaves the user's alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "server_settings.h"

namespace tavrix::bench {

// Copies TavrixServer into folder with svconfig.cfg at the defaults but for port and password;
// returns the settings written, for the caller to report. Nothing when the program or its
// settings cannot be put there.
std::optional<server::ServerSettings> PrepareServerFolder(const std::filesystem::path& folder,
                                                          int port, const std::string& password);
// Copies TavrixMobile into folder with clconfig.cfg filled in for 127.0.0.1, port and password.
bool PrepareClientFolder(const std::filesystem::path& folder, int port,
                         const std::string& password);

// A TCP port nobody listens on now, chosen by the kernel; 0 when none could be had.
int FreeTcpPort();

// A fresh password of 16 letters and digits for the run's servers, from the system's randomness.
std::string RandomPassword();

// The whole text of a file, such as a program's log; empty when it cannot be read.
std::string FileText(const std::filesystem::path& file);

}  // namespace tavrix::bench
