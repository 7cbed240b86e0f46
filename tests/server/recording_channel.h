// A client's channel as a test wants it: every message sent is kept, and the bytes still waiting
// to go are whatever the test says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "message_channel.h"

namespace tavrix::server {

struct SentPacket {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> payload;
};

class RecordingChannel final : public MessageChannel {
public:
    bool IsOpen() const override { return true; }
    ReceiveResult Receive(ReceivedMessage& /*message*/) override {
        return ReceiveResult::NothingToRead;
    }
    void SendPacket(const void* payload, std::uint32_t type, std::int32_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        const std::size_t size = length < 0 ? std::strlen(static_cast<const char*>(payload)) + 1
                                            : static_cast<std::size_t>(length);
        sent.push_back({type, std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    std::size_t PendingSendBytes() const override { return pending; }
    std::size_t QueuedBytes() const override { return pending; }
    void CloseSocket() override {}

    std::vector<SentPacket> sent;
    std::size_t pending = 0;
};

}  // namespace tavrix::server
