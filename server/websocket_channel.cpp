#include "websocket_channel.h"

#include <QWebSocket>

#include <span>
#include <utility>

#include "tick_count.h"
#include "websocket_close.h"
#include "websocket_guard.h"
#include "wire_protocol.h"

namespace tavrix::server {

void RefuseWebSocket(QWebSocket* socket) {
    CloseAndFree(socket, QWebSocketProtocol::CloseCodePolicyViolated, kRefusedReason);
}

WebSocketChannel::WebSocketChannel(QWebSocket* socket, ChannelHandlers handlers,
                                   std::int64_t* sentBytes)
    : socket_(socket),
      handlers_(std::move(handlers)),
      sentBytes_(sentBytes),
      guard_(WebSocketGuard::Of(*socket)),
      framer_(kMaxPayloadFromClient),
      pingTimer_([this] { OnPingDue(); }) {
    // Nothing larger than the largest message a client may send is ever buffered for one.
    constexpr auto kMaxFrame = static_cast<quint64>(sizeof(MessageHeader) + kMaxPayloadFromClient);
    socket_->setMaxAllowedIncomingFrameSize(kMaxFrame);
    socket_->setMaxAllowedIncomingMessageSize(kMaxFrame);
    connections_ = {
        QObject::connect(socket_, &QWebSocket::binaryFrameReceived,
                         [this](const QByteArray& frame, bool isLastFrame) {
                             OnBinaryFrame(frame, isLastFrame);
                         }),
        QObject::connect(
            socket_, &QWebSocket::textMessageReceived,
            [this](const QString&) { handlers_.onBreach("WebSocket text message refused."); }),
        QObject::connect(socket_, &QWebSocket::pong, [this] { awaitingPong_ = false; }),
        QObject::connect(socket_, &QWebSocket::bytesWritten,
                         [this] {
                             if (PendingSendBytes() == 0 && handlers_.onSendQueueDrained) {
                                 handlers_.onSendQueueDrained();
                             }
                         }),
        QObject::connect(socket_, &QWebSocket::disconnected, [this] { handlers_.onClose(); }),
    };
    // The guard closes and frees the socket itself when it finds a breach.
    if (guard_ != nullptr) {
        guard_->SetBreachHandler([this](const std::string& report) {
            LetGo();
            handlers_.onBreach(report);
        });
    }
    pingTimer_.StartRepeating(kWebSocketPingMs);
}

WebSocketChannel::~WebSocketChannel() {
    CloseSocket();
}

// The frames of one WebSocket message go through the framer as a stream does; at the message's
// end exactly one protocol message must have come whole, and nothing more.
void WebSocketChannel::OnBinaryFrame(const QByteArray& frame, bool isLastFrame) {
    awaitingPong_ = false;
    messageBytes_ += static_cast<std::size_t>(frame.size());
    std::span bytes(reinterpret_cast<const std::uint8_t*>(frame.data()),
                    static_cast<std::size_t>(frame.size()));
    while (!bytes.empty() && !messageBroken_) {
        ReceivedMessage message;
        switch (framer_.Take(bytes, platform::GetTickCount(), message)) {
            case ReceiveResult::NothingToRead:
                break;
            case ReceiveResult::Complete:
                messageBroken_ = whole_.has_value();
                whole_ = std::move(message);
                break;
            case ReceiveResult::AbandonedHeader:
            case ReceiveResult::TimedOut:
            case ReceiveResult::TooLong:
                messageBroken_ = true;
                break;
        }
    }
    if (!isLastFrame) {
        return;
    }
    const std::size_t size = std::exchange(messageBytes_, 0);
    const bool broken = std::exchange(messageBroken_, false) || !whole_ || !framer_.Idle();
    std::optional<ReceivedMessage> whole = std::exchange(whole_, std::nullopt);
    framer_.Reset();
    if (broken) {
        handlers_.onBreach("WebSocket frame of " + std::to_string(size) +
                           " bytes is not one message.");
        return;
    }
    received_.push_back(std::move(*whole));
    handlers_.onReceive();
}

ReceiveResult WebSocketChannel::Receive(ReceivedMessage& message) {
    if (received_.empty()) {
        return ReceiveResult::NothingToRead;
    }
    message = std::move(received_.front());
    received_.pop_front();
    return ReceiveResult::Complete;
}

void WebSocketChannel::SendPacket(const void* payload, std::uint32_t type, std::int32_t length) {
    const QByteArray message = EncodeMessage(payload, type, length);
    if (message.isEmpty()) {
        return;
    }
    if (sentBytes_ != nullptr) {
        *sentBytes_ += message.size();
    }
    if (socket_ == nullptr) {
        return;
    }
    if (guard_ != nullptr) {
        guard_->CountSent(message.size());
    }
    // Qt's socket holds what it is given until the event loop comes round; handed to the kernel
    // at once, as over TCP, the message leaves now, and the bytes still pending are only those
    // the kernel would not take. A queue that was not empty is left to drain as it does, in
    // order, when the socket can take more.
    const bool queueWasEmpty = PendingSendBytes() == 0;
    socket_->sendBinaryMessage(message);
    if (queueWasEmpty) {
        socket_->flush();
    }
}

std::size_t WebSocketChannel::PendingSendBytes() const {
    if (socket_ == nullptr) {
        return 0;
    }
    // Over TLS, what waits is under the WebSocket's own count: the guard sees the connection.
    return static_cast<std::size_t>(guard_ != nullptr ? guard_->WaitingBytes()
                                                      : socket_->bytesToWrite());
}

std::size_t WebSocketChannel::QueuedBytes() const {
    if (socket_ == nullptr) {
        return 0;
    }
    return guard_ != nullptr ? guard_->QueuedBytes()
                             : static_cast<std::size_t>(socket_->bytesToWrite());
}

void WebSocketChannel::OnPingDue() {
    if (socket_ == nullptr) {
        return;
    }
    if (awaitingPong_ && PendingSendBytes() == 0) {
        handlers_.onBreach("Timeout detected.");
        return;
    }
    if (!awaitingPong_) {
        awaitingPong_ = true;
        socket_->ping();
    }
}

QWebSocket* WebSocketChannel::LetGo() {
    for (const QMetaObject::Connection& connection : connections_) {
        QObject::disconnect(connection);
    }
    connections_.clear();
    if (guard_ != nullptr) {
        guard_->SetBreachHandler({});
        guard_ = nullptr;
    }
    pingTimer_.Stop();
    received_.clear();
    framer_.Reset();
    whole_.reset();
    return std::exchange(socket_, nullptr);
}

void WebSocketChannel::CloseSocket() {
    if (socket_ != nullptr) {
        CloseAndFree(LetGo(), QWebSocketProtocol::CloseCodePolicyViolated,
                     "The server ended the connection.");
    }
}

}  // namespace tavrix::server
