// The capture session's view of the client connection: whether a client has signed in, the
// gate through which block and preview messages leave, and the end of a client whose desktop
// went away. The program's connection is one; tests
// use a recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrix::server {

class ClientLink {
public:
    virtual ~ClientLink() = default;

    virtual bool IsSignedIn() const = 0;
    virtual void Send(const void* payload, std::uint32_t type, std::int32_t length) = 0;
    // Bytes of earlier messages still waiting in the connection socket's send queue.
    virtual std::size_t PendingSendBytes() const = 0;
    // Bytes of earlier messages that have not reached the client yet: those in the connection's
    // buffers and those the kernel still holds.
    virtual std::size_t QueuedBytes() const = 0;
    // Tells the signed-in client why with PTYPE_DROPMESSAGE and ends its connection.
    virtual void DropClient(const std::string& reason) = 0;
};

}  // namespace tavrix::server
