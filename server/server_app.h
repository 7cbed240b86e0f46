// The server program from start to end: network on, settings loaded, the control window run
// until the user ends it (or SIGTERM, SIGINT, SIGHUP or SIGQUIT does, whatever dialog is open),
// then everything torn down and the settings saved.
#pragma once

namespace tavrix::server {

// Runs the program inside an existing QApplication; returns its exit status.
int RunServer();

}  // namespace tavrix::server
