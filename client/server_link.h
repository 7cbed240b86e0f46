// What the view and its input need of the connection to the server: whether the server has
// replied, what its grant allows, and a way to send it one message.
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
    // What the fast session's grant names (kGrant... bits) while connected; none otherwise, in
    // the base protocol and under a grant of version 1.
    virtual std::uint16_t GrantedFeatures() const = 0;
};

}  // namespace tavrix::client
