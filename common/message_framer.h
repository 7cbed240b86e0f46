// The framing both programs share, over bytes alone: a stream (TCP, or the frames of a browser's
// WebSocket) is cut into whole protocol messages, and a message is made into the bytes that
// carry it (header, then payload).
//
// Receiving is resumable: a message that arrives in pieces is completed over several calls, and
// the rest of a started header, or of a started payload, must come within kReceiveDeadlineMs of
// the first piece that left it short, else the message times out. The clock is passed in; the
// owner of the stream makes sure it is asked again when the deadline comes, even if nothing more
// arrives.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire_protocol.h"

namespace tavrix {

inline constexpr std::uint32_t kReceiveDeadlineMs = 3000;

enum class ReceiveResult {
    NothingToRead,    // no complete message yet (or the peer closed: its close reports that)
    AbandonedHeader,  // a header with a negative length; nothing more is read for it
    TimedOut,         // the rest of a started message did not come in time
    TooLong,          // the announced length exceeds what this side accepts (type, length set)
    Complete,         // type, length and payload set
};

struct ReceivedMessage {
    std::uint32_t type = 0;
    std::int32_t length = 0;
    std::vector<std::uint8_t> payload;  // empty for a message of length 0
};

// The bytes of one message. length -1: payload is a zero-terminated text, sent with its zero
// byte. Empty for any other negative length.
QByteArray EncodeMessage(const void* payload, std::uint32_t type, std::int32_t length);

class MessageFramer {
public:
    // maxPayloadLength: the largest payload this side can legitimately receive.
    explicit MessageFramer(std::int32_t maxPayloadLength);

    // Where the next bytes of the stream go: the rest of the header, or room for more of the
    // payload. Never empty. The payload buffer grows with what arrives, so that a length
    // announced by the peer costs memory only once its bytes come.
    std::span<std::uint8_t> Room();
    // `count` bytes were written to the front of Room() at tick now; 0 when none came (the
    // deadline is looked at). Returns what the stream holds now; a result other than
    // NothingToRead starts the next message afresh.
    ReceiveResult Advance(std::size_t count, std::uint32_t now, ReceivedMessage& message);
    // Takes what fits of bytes into Room() and advances; the bytes taken leave the front of
    // bytes. Call again while bytes are left.
    ReceiveResult Take(std::span<const std::uint8_t>& bytes, std::uint32_t now,
                       ReceivedMessage& message);

    // No byte of a message is held.
    bool Idle() const { return !inPayload_ && headerBytes_ == 0; }
    // The tick by which the rest of the message under way is due, once a short piece started it.
    std::optional<std::uint32_t> Deadline() const;
    // Forgets the message under way.
    void Reset();

private:
    // A short piece: starts the deadline, or finds it passed.
    ReceiveResult Short(std::uint32_t now);

    std::int32_t maxPayloadLength_;
    std::uint8_t header_[sizeof(MessageHeader)] = {};
    std::size_t headerBytes_ = 0;
    bool inPayload_ = false;
    MessageHeader messageHeader_{};
    std::vector<std::uint8_t> payload_;
    std::size_t payloadBytes_ = 0;
    bool deadlineArmed_ = false;
    std::uint32_t deadline_ = 0;
};

}  // namespace tavrix
