#include "peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tavrix::platform {

std::uint32_t PeerIpv4Address(int socketHandle) {
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    if (getpeername(socketHandle, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET) {
        return 0;
    }
    return ntohl(peer.sin_addr.s_addr);
}

std::string Ipv4Text(std::uint32_t address) {
    in_addr binary{};
    binary.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &binary, text, sizeof(text));
    return text;
}

}  // namespace tavrix::platform
