// The server program from start to end: network on, settings loaded, the control window run
// until the user ends it (or SIGTERM, SIGINT, SIGHUP or SIGQUIT does, whatever dialog is open),
// then everything torn down and the settings saved.
#pragma once

#include "server_options.h"

namespace tavrix::server {

// Runs the program inside an existing QApplication, with the settings in the options' folder;
// returns its exit status.
int RunServer(const ServerOptions& options);

}  // namespace tavrix::server
