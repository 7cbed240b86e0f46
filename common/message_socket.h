// The socket through which both programs send and receive whole protocol messages.
//
// Each program gives its sockets a table of handlers (SocketHandlers); the socket calls them on
// the program's one thread when the platform reports readiness. A handler for readable data runs
// ReceiveMessage once per call.
//
// Receiving is resumable (message_framer.h): a message that arrives in pieces is completed over
// several notifications, and a timer makes sure the handler runs when the rest of a started
// message is due, even if nothing more arrives.
//
// Sending never puts part of a message on the wire and stops: what the kernel does not take at
// once is queued and sent, in order, as the socket becomes writable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "async_socket.h"
#include "message_framer.h"
#include "timer.h"
#include "wire_protocol.h"

namespace tavrix {

class CTavSocket;

using SocketHandler = std::function<void(CTavSocket& socket, int error)>;

struct SocketHandlers {
    SocketHandler onReceive = {};
    SocketHandler onAccept = {};
    SocketHandler onConnect = {};
    SocketHandler onClose = {};
    // The kernel has taken the last of the queued bytes: what waited for them may go now.
    SocketHandler onSendQueueDrained = {};
};

class CTavSocket : public platform::AsyncSocket {
public:
    // maxPayloadLength: the largest payload this side can legitimately receive.
    CTavSocket(SocketHandlers handlers, std::int32_t maxPayloadLength);
    ~CTavSocket() override;

    bool IsOpen() const { return open_; }
    void SetOpen(bool open) { open_ = open; }
    bool IsConnectPending() const { return connectPending_; }
    void SetConnectPending(bool pending) { connectPending_ = pending; }

    // Refused while the socket is open; port 0 means any local port.
    bool CreateStream(int port);
    // False when not open; false with a would-block error means the connect goes on (OnConnect).
    bool ConnectTo(const std::string& host, int port);
    // Sends one message. length −1: payload is a zero-terminated text, sent with its zero byte.
    void SendPacket(const void* payload, std::uint32_t type, std::int32_t length);
    void CloseSocket();

    // Bytes of earlier messages that the kernel has not taken yet.
    std::size_t PendingSendBytes() const { return sendQueue_.size() - sendOffset_; }
    // Every message handed to SendPacket adds its whole size (header included) here.
    void SetSentByteCounter(std::int64_t* counter) { sentByteCounter_ = counter; }

private:
    friend ReceiveResult ReceiveMessage(CTavSocket& socket, ReceivedMessage& message);

    void OnReceive(int error) override;
    void OnAccept(int error) override;
    void OnConnect(int error) override;
    void OnClose(int error) override;
    void OnSend(int error) override;

    void ResetReceive();
    // Keeps the deadline timer in step with the framer's deadline.
    void FollowDeadline();
    void OnDeadline();
    void QueueUnsent(const std::uint8_t* bytes, std::size_t size);
    void DrainSendQueue();

    SocketHandlers handlers_;
    bool open_ = false;
    bool connectPending_ = false;
    MessageFramer framer_;
    platform::Timer deadlineTimer_;
    std::vector<std::uint8_t> sendQueue_;
    std::size_t sendOffset_ = 0;
    std::int64_t* sentByteCounter_ = nullptr;
};

// Reads at most one message from the socket; run once per readable notification.
ReceiveResult ReceiveMessage(CTavSocket& socket, ReceivedMessage& message);

}  // namespace tavrix
