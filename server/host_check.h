// Whether a browser's request is meant for this server, from the headers that say where it was
// sent (Host) and which page sent it (Origin). A page of another site may send requests to the
// server's address, and one whose name an attacker points at this machine (DNS rebinding) sends
// its own name as Host: the first shows in the Origin of its WebSocket, the second in the Host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http_request.h"

namespace tavrix::server {

enum class VisitorCheck {
    Allowed,
    BadHost,        // a Host that names no host at all
    ForeignHost,    // a Host that is none of this machine's names or addresses
    ForeignOrigin,  // a WebSocket opened by a page that this server did not serve
};

// The form in which two hosts compare: a name in lower case, an IPv4 or IPv6 address as
// inet_ntop writes it (brackets taken off). Empty when the text is neither.
std::string CanonicalHost(std::string_view host);

// The canonical host of a Host header's value (host, host:port, [IPv6]:port); empty when the
// value is malformed.
std::string HostOfHostHeader(std::string_view value);

// Allowed for a Host that is a loopback address (127.0.0.0/8, ::1), localhost or one of
// `ownHosts` (the machine's addresses and names and those the owner allowed, in any form
// CanonicalHost takes), or no Host at all (HTTP/1.0); and, for a WebSocket upgrade, an Origin
// that is absent (no browser) or the page's own: "http://" + Host as sent, compared without
// regard to case, "https://" when a proxy says in X-Forwarded-Proto that the browser came over
// TLS, and "https://" too on a connection that is itself `encrypted`.
VisitorCheck CheckVisitor(const RequestHead& head, const std::vector<std::string>& ownHosts,
                          bool encrypted = false);

}  // namespace tavrix::server
