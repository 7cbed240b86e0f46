// The whole run of TavrixMobile: settings loaded, the connect dialog until the user leaves it,
// then the connection closed and the settings saved. SIGTERM, SIGINT, SIGHUP and SIGQUIT end it
// the same way.
#pragma once

#include <filesystem>

namespace tavrix::client {

// Runs the program with its settings in programFolder; needs the Qt application. Returns the
// exit status.
int RunTavrixMobile(const std::filesystem::path& programFolder);

}  // namespace tavrix::client
