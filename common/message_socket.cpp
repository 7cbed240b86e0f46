#include "message_socket.h"

#include <algorithm>
#include <cstring>

#include "tick_count.h"

namespace tavrix {

namespace {

// The first piece of a payload buffer; it doubles as more bytes arrive.
constexpr std::size_t kPayloadChunk = 64 * 1024;

}  // namespace

CTavSocket::CTavSocket(SocketHandlers handlers, std::int32_t maxPayloadLength)
    : handlers_(std::move(handlers)),
      maxPayloadLength_(maxPayloadLength),
      deadlineTimer_([this] { OnDeadline(); }) {}

CTavSocket::~CTavSocket() = default;

bool CTavSocket::CreateStream(int port) {
    if (open_) {
        return false;
    }
    open_ = Create(port);
    return open_;
}

bool CTavSocket::ConnectTo(const std::string& host, int port) {
    return open_ && Connect(host, port);
}

void CTavSocket::SendPacket(const void* payload, std::uint32_t type, std::int32_t length) {
    if (length == -1) {
        length = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(payload)) + 1);
    }
    if (length < 0) {
        return;
    }
    std::vector<std::uint8_t> message(sizeof(MessageHeader) + static_cast<std::size_t>(length));
    WriteRecord(MessageHeader{type, length}, message.data());
    if (length > 0) {
        std::memcpy(message.data() + sizeof(MessageHeader), payload,
                    static_cast<std::size_t>(length));
    }
    if (sentByteCounter_) {
        *sentByteCounter_ += static_cast<std::int64_t>(message.size());
    }
    if (!IsCreated()) {
        return;
    }
    std::size_t sent = 0;
    if (PendingSendBytes() == 0) {
        const int result = Send(message.data(), static_cast<int>(message.size()));
        if (result < 0 && !IsWouldBlock(LastError())) {
            return;  // the connection has failed; its close is reported by OnClose
        }
        sent = result < 0 ? 0 : static_cast<std::size_t>(result);
    }
    QueueUnsent(message.data() + sent, message.size() - sent);
}

void CTavSocket::QueueUnsent(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return;
    }
    sendQueue_.insert(sendQueue_.end(), bytes, bytes + size);
    SetWriteNotification(true);
}

void CTavSocket::DrainSendQueue() {
    while (PendingSendBytes() > 0) {
        const int result =
            Send(sendQueue_.data() + sendOffset_, static_cast<int>(PendingSendBytes()));
        if (result < 0 && !IsWouldBlock(LastError())) {
            sendOffset_ = sendQueue_.size();  // the connection has failed: drop what is left
        } else if (result <= 0) {
            break;
        } else {
            sendOffset_ += static_cast<std::size_t>(result);
        }
    }
    if (PendingSendBytes() == 0) {
        sendQueue_.clear();
        sendOffset_ = 0;
        SetWriteNotification(false);
    } else if (sendOffset_ >= sendQueue_.size() / 2) {
        // Release what has gone out, so that a queue that never quite empties does not keep
        // every byte it ever held.
        sendQueue_.erase(sendQueue_.begin(),
                         sendQueue_.begin() + static_cast<std::ptrdiff_t>(sendOffset_));
        sendOffset_ = 0;
    }
}

void CTavSocket::CloseSocket() {
    // Give queued bytes one last chance, so that a reply sent just before the close arrives.
    DrainSendQueue();
    Close();
    open_ = false;
    sendQueue_.clear();
    sendOffset_ = 0;
    ResetReceive();
}

void CTavSocket::ResetReceive() {
    receive_ = ReceiveState{};
    deadlineTimer_.Stop();
}

bool CTavSocket::DeadlinePassed() {
    const std::uint32_t now = platform::GetTickCount();
    if (!receive_.deadlineArmed) {
        receive_.deadlineArmed = true;
        receive_.deadline = now + kReceiveDeadlineMs;
        // One millisecond past the deadline, since only a later tick counts as passed.
        deadlineTimer_.StartOnce(static_cast<int>(kReceiveDeadlineMs) + 1);
        return false;
    }
    return platform::TickIsAfter(now, receive_.deadline);
}

void CTavSocket::OnDeadline() {
    const std::uint32_t now = platform::GetTickCount();
    if (!platform::TickIsAfter(now, receive_.deadline)) {
        deadlineTimer_.StartOnce(static_cast<int>(platform::TicksUntil(receive_.deadline, now)) +
                                 1);
        return;
    }
    // The handler's ReceiveMessage finds the deadline passed and reports the timeout.
    OnReceive(0);
}

void CTavSocket::OnReceive(int error) {
    if (handlers_.onReceive) {
        handlers_.onReceive(*this, error);
    }
}

void CTavSocket::OnAccept(int error) {
    if (handlers_.onAccept) {
        handlers_.onAccept(*this, error);
    }
}

void CTavSocket::OnConnect(int error) {
    if (handlers_.onConnect) {
        handlers_.onConnect(*this, error);
    }
}

void CTavSocket::OnClose(int error) {
    if (handlers_.onClose) {
        handlers_.onClose(*this, error);
    }
}

void CTavSocket::OnSend(int error) {
    DrainSendQueue();
    if (PendingSendBytes() == 0 && handlers_.onSendQueueDrained) {
        handlers_.onSendQueueDrained(*this, error);
    }
}

ReceiveResult ReceiveMessage(CTavSocket& socket, ReceivedMessage& message) {
    auto& state = socket.receive_;
    if (!state.inPayload) {
        constexpr int kHeaderSize = sizeof(MessageHeader);
        const int received =
            socket.Receive(state.header + state.headerBytes, kHeaderSize - state.headerBytes);
        if (received > 0) {
            state.headerBytes += received;
        }
        if (state.headerBytes == 0) {
            return ReceiveResult::NothingToRead;
        }
        if (state.headerBytes < kHeaderSize) {
            if (socket.DeadlinePassed()) {
                socket.ResetReceive();
                return ReceiveResult::TimedOut;
            }
            return ReceiveResult::NothingToRead;
        }
        const auto header = ReadRecord<MessageHeader>(state.header);
        socket.ResetReceive();
        message = ReceivedMessage{header.type, header.length, {}};
        if (header.length < 0) {
            return ReceiveResult::AbandonedHeader;
        }
        if (header.length > socket.maxPayloadLength_) {
            return ReceiveResult::TooLong;
        }
        if (header.length == 0) {
            return ReceiveResult::Complete;
        }
        state.inPayload = true;
        state.messageHeader = header;
        state.payload.clear();
    }

    // The buffer grows with what arrives, so that a length announced by the peer costs memory
    // only once its bytes come.
    const auto length = static_cast<std::size_t>(state.messageHeader.length);
    if (static_cast<std::size_t>(state.payloadBytes) == state.payload.size()) {
        state.payload.resize(std::min(length, std::max(state.payload.size() * 2, kPayloadChunk)));
    }
    const auto room =
        static_cast<int>(state.payload.size() - static_cast<std::size_t>(state.payloadBytes));
    const int received = socket.Receive(state.payload.data() + state.payloadBytes, room);
    if (received > 0) {
        state.payloadBytes += received;
    }
    if (state.payloadBytes == state.messageHeader.length) {
        message = ReceivedMessage{state.messageHeader.type, state.messageHeader.length,
                                  std::move(state.payload)};
        socket.ResetReceive();
        return ReceiveResult::Complete;
    }
    if (socket.DeadlinePassed()) {
        socket.ResetReceive();
        return ReceiveResult::TimedOut;
    }
    return ReceiveResult::NothingToRead;
}

}  // namespace tavrix
