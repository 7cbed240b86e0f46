// What the view and its input need of the connection to the server: whether the server has
// replied, and a way to send it one message.
#pragma once

#include <cstdint>

namespace tavrix::client {

class ServerLink {
public:
    virtual ~ServerLink() = default;

    // The connected flag: the server has replied on the current connection.
    virtual bool IsConnected() const = 0;
    // Sends one message, only while networking is enabled, the server has replied and the
    // socket is open. length −1: payload is a zero-terminated text, sent with its zero byte.
    virtual void SendIfConnected(const void* payload, std::uint32_t type, std::int32_t length) = 0;
};

}  // namespace tavrix::client
