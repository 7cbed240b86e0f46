#include "peer_key.h"

#include <QHostAddress>

namespace tavrix::server {

namespace {

constexpr std::size_t kNetworkBytes = 8;

}  // namespace

PeerKey PeerKeyOf(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        return PeerKey::Ipv4(ipv4);
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    PeerKey key;
    for (std::size_t i = 0; i < kNetworkBytes; ++i) {
        key.bytes[i] = ipv6[static_cast<int>(i)];
    }
    return key;
}

std::string PeerText(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return (isIpv4 ? QHostAddress(ipv4) : address).toString().toStdString();
}

}  // namespace tavrix::server
