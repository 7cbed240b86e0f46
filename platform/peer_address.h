// The address of the peer of a connected socket, as the server tells peers apart by it.
#pragma once

#include <cstdint>
#include <string>

namespace tavrix::platform {

// The IPv4 address (in host order) of the peer of a connected socket; 0 when it has none.
std::uint32_t PeerIpv4Address(int socketHandle);

// An IPv4 address in host order as dotted text: "127.0.0.1".
std::string Ipv4Text(std::uint32_t address);

}  // namespace tavrix::platform
