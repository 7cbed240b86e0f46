// What a client's messages travel over: the TCP message socket, or a WebSocket from the browser
// page with one message in each binary frame. The connection code signs in, checks, dispatches
// and sends through this, whichever way the client came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "message_socket.h"

namespace tavrix::server {

class MessageChannel {
public:
    virtual ~MessageChannel() = default;

    virtual bool IsOpen() const = 0;
    // Reads at most one message; run once per receive notification.
    virtual ReceiveResult Receive(ReceivedMessage& message) = 0;
    // Sends one message; length -1: payload is a zero-terminated text, sent with its zero byte.
    virtual void SendPacket(const void* payload, std::uint32_t type, std::int32_t length) = 0;
    // Bytes of earlier messages not yet taken by the kernel.
    virtual std::size_t PendingSendBytes() const = 0;
    // Bytes of earlier messages that have not reached the peer yet, the kernel's queue included.
    virtual std::size_t QueuedBytes() const = 0;
    // Ends the connection; queued messages get one last chance to go out.
    virtual void CloseSocket() = 0;
};

// The TCP message socket as a channel.
class TcpChannel final : public MessageChannel {
public:
    explicit TcpChannel(MessageSocket& socket) : socket_(socket) {}

    bool IsOpen() const override { return socket_.IsOpen(); }
    ReceiveResult Receive(ReceivedMessage& message) override {
        return ReceiveMessage(socket_, message);
    }
    void SendPacket(const void* payload, std::uint32_t type, std::int32_t length) override {
        socket_.SendPacket(payload, type, length);
    }
    std::size_t PendingSendBytes() const override { return socket_.PendingSendBytes(); }
    std::size_t QueuedBytes() const override { return socket_.QueuedBytes(); }
    void CloseSocket() override { socket_.CloseSocket(); }

private:
    MessageSocket& socket_;
};

}  // namespace tavrix::server
