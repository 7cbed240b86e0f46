#include "websocket_channel.h"

#include <QWebSocket>

#include <cstring>
#include <utility>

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
      pingTimer_([this] { OnPingDue(); }) {
    // Nothing larger than the largest message a client may send is ever buffered for one.
    constexpr auto kMaxFrame = static_cast<quint64>(sizeof(MessageHeader) + kMaxPayloadFromClient);
    socket_->setMaxAllowedIncomingFrameSize(kMaxFrame);
    socket_->setMaxAllowedIncomingMessageSize(kMaxFrame);
    connections_ = {
        QObject::connect(socket_, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& frame) { OnBinaryMessage(frame); }),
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
            Release();
            handlers_.onBreach(report);
        });
    }
    pingTimer_.StartRepeating(kWebSocketPingMs);
}

WebSocketChannel::~WebSocketChannel() {
    CloseSocket();
}

void WebSocketChannel::OnBinaryMessage(const QByteArray& frame) {
    awaitingPong_ = false;
    const auto size = static_cast<std::size_t>(frame.size());
    MessageHeader header{};
    if (size >= sizeof(MessageHeader)) {
        header = ReadRecord<MessageHeader>(reinterpret_cast<const std::uint8_t*>(frame.data()));
    }
    if (size < sizeof(MessageHeader) || header.length < 0 ||
        static_cast<std::size_t>(header.length) != size - sizeof(MessageHeader)) {
        handlers_.onBreach("WebSocket frame of " + std::to_string(size) +
                           " bytes is not one message.");
        return;
    }
    ReceivedMessage message{header.type, header.length, {}};
    const auto* payload = reinterpret_cast<const std::uint8_t*>(frame.data()) + sizeof(header);
    message.payload.assign(payload, payload + header.length);
    received_.push_back(std::move(message));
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
    if (length == -1) {
        length = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(payload)) + 1);
    }
    if (length < 0) {
        return;
    }
    QByteArray message(static_cast<qsizetype>(sizeof(MessageHeader) + length), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<std::uint8_t*>(message.data());
    WriteRecord(MessageHeader{type, length}, bytes);
    if (length > 0) {
        std::memcpy(bytes + sizeof(MessageHeader), payload, static_cast<std::size_t>(length));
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
    return socket_ != nullptr ? static_cast<std::size_t>(socket_->bytesToWrite()) : 0;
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

QWebSocket* WebSocketChannel::Release() {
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
    return std::exchange(socket_, nullptr);
}

void WebSocketChannel::CloseSocket() {
    if (socket_ != nullptr) {
        CloseAndFree(Release(), QWebSocketProtocol::CloseCodePolicyViolated,
                     "The server ended the connection.");
    }
}

}  // namespace tavrix::server
