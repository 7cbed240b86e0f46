// How the server tells peers apart, for an address's share of the waiting places and the count
// of its wrong passwords: by its IPv4 address, or by the /64 network of its IPv6 address, since
// a host is given a whole /64 and may take any address in it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class QHostAddress;

namespace tavrix::server {

struct PeerKey {
    // An IPv4 address as IPv6 writes it (::ffff:a.b.c.d), or an IPv6 /64 with the rest zero.
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const PeerKey&, const PeerKey&) = default;

    // The key of an IPv4 address in host order.
    static constexpr PeerKey Ipv4(std::uint32_t address) {
        PeerKey key;
        key.bytes[10] = key.bytes[11] = 0xFF;
        for (int i = 0; i < 4; ++i) {
            key.bytes[static_cast<std::size_t>(12 + i)] =
                static_cast<std::uint8_t>(address >> (24 - 8 * i));
        }
        return key;
    }
};

// The key of a peer's address; an IPv4 peer of a dual-stack socket has the key of its IPv4
// address.
PeerKey PeerKeyOf(const QHostAddress& address);

// A peer's address as reports name it: "127.0.0.1" (an IPv4 peer of a dual-stack socket too),
// "::1".
std::string PeerText(const QHostAddress& address);

}  // namespace tavrix::server
