// Where a phone's browser finds the server: http://<address>:<port>/ for each IPv4 address of
// the machine's network interfaces that are up, so that the user need not look it up.
#pragma once

#include <string>
#include <vector>

namespace tavrix::server {

// The loopback address only when the machine has no other.
std::vector<std::string> WebClientAddresses(int port);

// What the status line says about them: "Browser: http://192.168.1.20:21920/" (addresses
// joined by " or ").
std::string WebClientRemark(int port);

}  // namespace tavrix::server
