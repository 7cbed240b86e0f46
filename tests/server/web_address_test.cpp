#include "web_address.h"

#include <QHostAddress>

#include <gtest/gtest.h>

namespace tavrix::server {
namespace {

// The server listens on IPv6 and IPv4: the status line names the page at addresses of both, an
// IPv6 one in brackets, and leaves out those a browser cannot be given.
TEST(WebAddressTest, ThePageIsNamedAtIpv4AndIpv6Addresses) {
    struct Case {
        const char* address;
        const char* url;
    };
    const Case cases[] = {
        {"192.168.1.20", "http://192.168.1.20:21920/"},
        {"127.0.0.1", "http://127.0.0.1:21920/"},
        {"2001:db8::7", "http://[2001:db8::7]:21920/"},
        {"::1", "http://[::1]:21920/"},
        {"fd12:3456::1", "http://[fd12:3456::1]:21920/"},
        {"fe80::1%lo", ""},
        {"fe80::1", ""},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(WebClientUrl(QHostAddress(QString::fromLatin1(row.address)), 21920), row.url)
            << row.address;
    }
}

}  // namespace
}  // namespace tavrix::server
