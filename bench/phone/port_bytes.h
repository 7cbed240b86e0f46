// What a server sent on its TCP connections, as the kernel counts it: the bytes its peers
// acknowledged (ss's bytes_acked), so the payload of the TCP segments with any TLS records'
// framing in it, where a WebSocket frame's own count has none.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tavrix::bench {

// The bytes acknowledged so far on each established connection from the local port, by the
// peer's address; nothing when ss cannot be run or read.
using ConnectionBytes = std::map<std::string, double>;
std::optional<ConnectionBytes> BytesSentFromPort(int port);

// The bytes sent between two readings: what the connections at the later one had, less what
// the same connections had at the earlier one. A connection that closed in between is left out.
double BytesSentBetween(const ConnectionBytes& before, const ConnectionBytes& after);

}  // namespace tavrix::bench
