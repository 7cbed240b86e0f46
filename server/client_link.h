// The frame step's view of the client connection: whether a client has signed in, and the gate
// through which block and preview messages leave. The program routes both to the connection
// socket; tests route them to a recorder. Until something is installed, no client is signed in
// and nothing is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavrix::server {

struct ClientLink {
    std::function<bool()> isSignedIn;
    std::function<void(const void* payload, std::uint32_t type, std::int32_t length)> send;
    // Bytes of earlier messages still waiting in the connection socket's send queue.
    std::function<std::size_t()> pendingSendBytes;
};

ClientLink& TheClientLink();

// The calls through the link, safe while nothing is installed.
bool IsClientSignedIn();
void SendToClient(const void* payload, std::uint32_t type, std::int32_t length);
std::size_t PendingClientBytes();

}  // namespace tavrix::server
