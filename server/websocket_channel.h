// A client that came through the browser page: its WebSocket as a message channel, one protocol
// message in each binary WebSocket message, exactly the bytes the TCP stream carries for it
// (header, then payload), cut by the same framer. A WebSocket message that is not one such
// message is a breach of the protocol; the server pings
// an idle connection, so that proxies keep it and a peer that stopped answering is found.
#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message_channel.h"
#include "message_framer.h"
#include "timer.h"

class QWebSocket;

namespace tavrix::server {

class WebSocketGuard;

// An idle connection is pinged this often; a ping still unanswered at the next one, with nothing
// left to send, ends the connection.
inline constexpr int kWebSocketPingMs = 20000;

struct ChannelHandlers {
    std::function<void()> onReceive = {};
    std::function<void()> onClose = {};
    std::function<void()> onSendQueueDrained = {};
    // A frame that breaks the protocol, or a peer that stopped answering: the report says which.
    std::function<void(const std::string& report)> onBreach = {};
};

// Closes a WebSocket for which there is no place, as a second handheld is closed: a close code
// and a reason the page shows (kRefusedReason), then frees it.
inline constexpr const char* kRefusedReason = "Another client is connected.";
void RefuseWebSocket(QWebSocket* socket);

class WebSocketChannel final : public MessageChannel {
public:
    // Takes over an open WebSocket; every message sent adds its whole size to *sentBytes.
    WebSocketChannel(QWebSocket* socket, ChannelHandlers handlers, std::int64_t* sentBytes);
    // Closes the socket.
    ~WebSocketChannel() override;
    WebSocketChannel(const WebSocketChannel&) = delete;
    WebSocketChannel& operator=(const WebSocketChannel&) = delete;

    bool IsOpen() const override { return socket_ != nullptr; }
    ReceiveResult Receive(ReceivedMessage& message) override;
    void SendPacket(const void* payload, std::uint32_t type, std::int32_t length) override;
    std::size_t PendingSendBytes() const override;
    // What waits on the connection under the WebSocket, as its guard sees it.
    std::size_t QueuedBytes() const override;
    // Closes with a close code that says the server ended the connection; the socket is freed
    // once the peer has answered, or a moment later.
    void CloseSocket() override;

private:
    void OnBinaryFrame(const QByteArray& frame, bool isLastFrame);
    void OnPingDue();
    // Lets go of the socket without closing it; returns it.
    QWebSocket* LetGo();

    QWebSocket* socket_;  // null once closed
    ChannelHandlers handlers_;
    std::int64_t* sentBytes_;
    WebSocketGuard* guard_;  // null for a socket that came without one; cleared with socket_
    std::vector<QMetaObject::Connection> connections_;
    // The WebSocket message under way: its bytes so far, the protocol message it carried, and
    // whether it broke the rule of one message.
    MessageFramer framer_;
    std::size_t messageBytes_ = 0;
    std::optional<ReceivedMessage> whole_;
    bool messageBroken_ = false;
    std::deque<ReceivedMessage> received_;
    platform::Timer pingTimer_;
    bool awaitingPong_ = false;
};

}  // namespace tavrix::server
