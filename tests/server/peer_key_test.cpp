#include "peer_key.h"

#include <QHostAddress>

#include <gtest/gtest.h>

namespace tavrix::server {
namespace {

QHostAddress Address(const char* text) {
    return QHostAddress(QString::fromLatin1(text));
}

// An IPv4 peer has one key whether it came over IPv4 or mapped into IPv6 by the dual-stack
// socket; an IPv6 peer's key is its /64, so one host cannot take every place by changing the
// rest of its address.
TEST(PeerKeyTest, PeersAreToldApartByIpv4AddressOrIpv6Network) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"2001:db8::1", "2001:db8::ffff:1", true},
        {"2001:db8::1", "2001:db8:0:1::1", false},
        {"::1", "127.0.0.1", false},
        {"::ffff:10.0.0.1", "10.0.0.1", true},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(PeerKeyOf(Address(row.a)) == PeerKeyOf(Address(row.b)), row.same)
            << row.a << " and " << row.b;
    }
    EXPECT_EQ(PeerKeyOf(Address("127.0.0.1")), PeerKey::Ipv4(0x7F000001));
    EXPECT_EQ(PeerText(Address("::ffff:127.0.0.2")), "127.0.0.2");
    EXPECT_EQ(PeerText(Address("::1")), "::1");
    EXPECT_EQ(PeerText(Address("2001:db8::7")), "2001:db8::7");
}

}  // namespace
}  // namespace tavrix::server
