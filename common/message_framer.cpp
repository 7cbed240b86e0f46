#include "message_framer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tick_count.h"

namespace tavrix {

namespace {

// The first piece of a payload buffer; it doubles as more bytes arrive.
constexpr std::size_t kPayloadChunk = 64 * 1024;

}  // namespace

QByteArray EncodeMessage(const void* payload, std::uint32_t type, std::int32_t length) {
    if (length == -1) {
        length = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(payload)) + 1);
    }
    if (length < 0) {
        return {};
    }
    QByteArray message(static_cast<qsizetype>(sizeof(MessageHeader) + length), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<std::uint8_t*>(message.data());
    WriteRecord(MessageHeader{type, length}, bytes);
    if (length > 0) {
        std::memcpy(bytes + sizeof(MessageHeader), payload, static_cast<std::size_t>(length));
    }
    return message;
}

MessageFramer::MessageFramer(std::int32_t maxPayloadLength) : maxPayloadLength_(maxPayloadLength) {}

void MessageFramer::Reset() {
    const std::int32_t maxPayloadLength = maxPayloadLength_;
    *this = MessageFramer(maxPayloadLength);
}

std::optional<std::uint32_t> MessageFramer::Deadline() const {
    return deadlineArmed_ ? std::optional(deadline_) : std::nullopt;
}

std::span<std::uint8_t> MessageFramer::Room() {
    if (!inPayload_) {
        return {header_ + headerBytes_, sizeof(header_) - headerBytes_};
    }
    const auto length = static_cast<std::size_t>(messageHeader_.length);
    if (payloadBytes_ == payload_.size()) {
        payload_.resize(std::min(length, std::max(payload_.size() * 2, kPayloadChunk)));
    }
    return {payload_.data() + payloadBytes_, payload_.size() - payloadBytes_};
}

ReceiveResult MessageFramer::Short(std::uint32_t now) {
    if (!deadlineArmed_) {
        deadlineArmed_ = true;
        deadline_ = now + kReceiveDeadlineMs;
        return ReceiveResult::NothingToRead;
    }
    if (!platform::TickIsAfter(now, deadline_)) {
        return ReceiveResult::NothingToRead;
    }
    Reset();
    return ReceiveResult::TimedOut;
}

ReceiveResult MessageFramer::Advance(std::size_t count, std::uint32_t now,
                                     ReceivedMessage& message) {
    if (!inPayload_) {
        headerBytes_ += count;
        if (headerBytes_ == 0) {
            return ReceiveResult::NothingToRead;
        }
        if (headerBytes_ < sizeof(header_)) {
            return Short(now);
        }
        const auto header = ReadRecord<MessageHeader>(header_);
        Reset();
        message = ReceivedMessage{header.type, header.length, {}};
        if (header.length < 0) {
            return ReceiveResult::AbandonedHeader;
        }
        if (header.length > maxPayloadLength_) {
            return ReceiveResult::TooLong;
        }
        if (header.length == 0) {
            return ReceiveResult::Complete;
        }
        inPayload_ = true;
        messageHeader_ = header;
        // The payload's own deadline starts with it: its bytes may be on their way.
        return Short(now);
    }
    payloadBytes_ += count;
    if (payloadBytes_ == static_cast<std::size_t>(messageHeader_.length)) {
        message = ReceivedMessage{messageHeader_.type, messageHeader_.length, std::move(payload_)};
        Reset();
        return ReceiveResult::Complete;
    }
    return Short(now);
}

ReceiveResult MessageFramer::Take(std::span<const std::uint8_t>& bytes, std::uint32_t now,
                                  ReceivedMessage& message) {
    const std::span<std::uint8_t> room = Room();
    const std::size_t count = std::min(room.size(), bytes.size());
    std::copy_n(bytes.begin(), count, room.begin());
    bytes = bytes.subspan(count);
    return Advance(count, now, message);
}

}  // namespace tavrix
