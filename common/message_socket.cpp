#include "message_socket.h"

#include <algorithm>
#include <cstring>

#include "tick_count.h"

namespace tavrix {

CTavSocket::CTavSocket(SocketHandlers handlers, std::int32_t maxPayloadLength)
    : handlers_(std::move(handlers)),
      framer_(maxPayloadLength),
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
    const QByteArray encoded = EncodeMessage(payload, type, length);
    if (encoded.isEmpty()) {
        return;
    }
    const std::span message(reinterpret_cast<const std::uint8_t*>(encoded.data()),
                            static_cast<std::size_t>(encoded.size()));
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
    framer_.Reset();
    deadlineTimer_.Stop();
}

void CTavSocket::FollowDeadline() {
    const std::optional<std::uint32_t> deadline = framer_.Deadline();
    if (!deadline) {
        deadlineTimer_.Stop();
    } else if (!deadlineTimer_.IsActive()) {
        // One millisecond past the deadline, since only a later tick counts as passed.
        deadlineTimer_.StartOnce(
            static_cast<int>(platform::TicksUntil(*deadline, platform::GetTickCount())) + 1);
    }
}

void CTavSocket::OnDeadline() {
    const std::optional<std::uint32_t> deadline = framer_.Deadline();
    if (deadline && !platform::TickIsAfter(platform::GetTickCount(), *deadline)) {
        FollowDeadline();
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
    const std::span<std::uint8_t> room = socket.framer_.Room();
    const int received = socket.Receive(room.data(), static_cast<int>(room.size()));
    const ReceiveResult result = socket.framer_.Advance(
        received > 0 ? static_cast<std::size_t>(received) : 0, platform::GetTickCount(), message);
    socket.FollowDeadline();
    return result;
}

}  // namespace tavrix
