// Messages from a server that runs in the test's own thread: bytes are taken only as they
// arrive, so the test never blocks while the server needs the event loop to send the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loopback.h"

namespace tavrix::test {

class PeerInbox {
public:
    explicit PeerInbox(RawPeer& peer) : peer_(peer) {}

    // Runs the event loop until a whole message has come or timeoutMs have passed.
    bool Next(PeerMessage& message, int timeoutMs = 5000);
    // Reads at most `bytes` of what has arrived, without waiting: a client that reads slowly.
    void TakeAtMost(std::size_t bytes);
    // Hands over a whole message among the bytes already read, reading nothing more.
    bool PopMessage(PeerMessage& message);

private:
    void TakeWaitingBytes();

    RawPeer& peer_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tavrix::test
