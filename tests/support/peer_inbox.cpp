#include "peer_inbox.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "event_loop.h"

namespace tavrix::test {

namespace {

constexpr std::size_t kHeaderSize = 8;

}  // namespace

bool PeerInbox::Next(PeerMessage& message, int timeoutMs) {
    return RunEventsUntil(
        [&] {
            TakeWaitingBytes();
            return PopMessage(message);
        },
        timeoutMs);
}

void PeerInbox::TakeWaitingBytes() {
    TakeAtMost(SIZE_MAX);
}

void PeerInbox::TakeAtMost(std::size_t bytes) {
    std::uint8_t chunk[65536];
    while (bytes > 0 && peer_.Readable(0)) {
        const ssize_t got = recv(peer_.Fd(), chunk, std::min(sizeof(chunk), bytes), MSG_DONTWAIT);
        if (got <= 0) {
            return;
        }
        bytes_.insert(bytes_.end(), chunk, chunk + got);
        bytes -= static_cast<std::size_t>(got);
    }
}

bool PeerInbox::PopMessage(PeerMessage& message) {
    if (bytes_.size() < kHeaderSize) {
        return false;
    }
    std::int32_t length = 0;
    std::memcpy(&message.type, bytes_.data(), 4);
    std::memcpy(&length, bytes_.data() + 4, 4);
    const std::size_t total = kHeaderSize + static_cast<std::size_t>(length < 0 ? 0 : length);
    if (bytes_.size() < total) {
        return false;
    }
    message.payload.assign(bytes_.begin() + kHeaderSize, bytes_.begin() + total);
    bytes_.erase(bytes_.begin(), bytes_.begin() + total);
    return true;
}

}  // namespace tavrix::test
