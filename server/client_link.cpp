#include "client_link.h"

namespace tavrix::server {

ClientLink& TheClientLink() {
    static ClientLink link;
    return link;
}

bool IsClientSignedIn() {
    const ClientLink& link = TheClientLink();
    return link.isSignedIn && link.isSignedIn();
}

void SendToClient(const void* payload, std::uint32_t type, std::int32_t length) {
    const ClientLink& link = TheClientLink();
    if (link.send) {
        link.send(payload, type, length);
    }
}

std::size_t PendingClientBytes() {
    const ClientLink& link = TheClientLink();
    return link.pendingSendBytes ? link.pendingSendBytes() : 0;
}

}  // namespace tavrix::server
