// Where a phone's browser finds the server: http://<address>:<port>/ for each IPv4 and IPv6
// address of the machine's network interfaces that are up, so that the user need not look it
// up; and every name and address by which a browser may reach it.
#pragma once

#include <string>
#include <vector>

class QHostAddress;

namespace tavrix::server {

// The page at one address: "http://192.168.1.20:21920/", "http://[2001:db8::7]:21920/", with
// https:// where `tls`; empty for an address a browser cannot be given (a link-local IPv6 one,
// which needs its interface named).
std::string WebClientUrl(const QHostAddress& address, int port, bool tls = false);

// The loopback address only when the machine has no other.
std::vector<std::string> WebClientAddresses(int port, bool tls = false);

// What the status line says about the addresses WebClientAddresses gave:
// "Browser: http://192.168.1.20:21920/" (addresses joined by " or ").
std::string WebClientRemark(const std::vector<std::string>& addresses);

// Every address of the machine's interfaces (IPv4 and IPv6, without a scope), its host name, and
// that name's first label alone and with ".local" (its name for multicast DNS).
std::vector<std::string> ThisMachinesHosts();

}  // namespace tavrix::server
