// Whether a request is meant for this server from one of its own pages, decided from its Host,
// Origin and X-Forwarded-Proto alone; and the head's reading of those headers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_check.h"
#include "http_request.h"

namespace tavrix::server {
namespace {

using Header = std::optional<std::string>;
constexpr std::nullopt_t kAbsent = std::nullopt;

// The machine's addresses and names, and a name the owner allowed, in the forms the list may
// hold them.
const std::vector<std::string> kOwnHosts = {
    "192.168.1.20",  "fe80::1c2d:3eff:fe4f:5a6b", "2001:DB8::7", "[2001:db8:0::8]", "deskbox",
    "deskbox.local", "desktop.example.net",
};

TEST(HostCheckTest, HostAndOriginDecideWhetherAVisitorIsServed) {
    struct Case {
        Header host;
        Header origin;
        bool webSocket;
        Header forwardedProto;
        VisitorCheck expected;
    };
    const Case cases[] = {
        // Loopback, the machine's addresses and names, and an allowed name.
        {"127.0.0.1:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"127.3.4.5", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"[::1]:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"localhost:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {" LocalHost ", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"192.168.1.20:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"[FE80::1C2D:3EFF:FE4F:5A6B]:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"[2001:db8::7]", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"[2001:db8::8]:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"deskbox:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"DeskBox.local:21920", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        {"desktop.example.net", kAbsent, false, kAbsent, VisitorCheck::Allowed},
        // HTTP/1.0 without a Host: no browser.
        {kAbsent, kAbsent, false, kAbsent, VisitorCheck::Allowed},
        // Other names and addresses, whatever page sent them.
        {"evil.example:21920", kAbsent, false, kAbsent, VisitorCheck::ForeignHost},
        {"deskbox.evil.example", kAbsent, false, kAbsent, VisitorCheck::ForeignHost},
        {"127.0.0.1.evil.example", kAbsent, false, kAbsent, VisitorCheck::ForeignHost},
        {"127.1:21920", kAbsent, false, kAbsent, VisitorCheck::ForeignHost},
        {"192.168.1.21:21920", kAbsent, false, kAbsent, VisitorCheck::ForeignHost},
        {"[2001:db8::9]:21920", kAbsent, false, kAbsent, VisitorCheck::ForeignHost},
        // DNS rebinding: the attacker's name, with the attacker's page as a matching Origin.
        {"evil.example:21920", "http://evil.example:21920", true, kAbsent,
         VisitorCheck::ForeignHost},
        // Hosts that name no host.
        {"", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        {"[::1", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        {"[::1]x", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        {"::1", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        {"127.0.0.1:80a", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        {"desk box", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        {"user@deskbox", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        {"[fe80::1%25eth0]", kAbsent, false, kAbsent, VisitorCheck::BadHost},
        // The page's own WebSocket, and no browser's.
        {"127.0.0.1:21920", "http://127.0.0.1:21920", true, kAbsent, VisitorCheck::Allowed},
        {"localhost:21920", "HTTP://LOCALHOST:21920", true, kAbsent, VisitorCheck::Allowed},
        {"127.0.0.1:21920", kAbsent, true, kAbsent, VisitorCheck::Allowed},
        // Pages of other sites, and of another port or name of this machine.
        {"127.0.0.1:21920", "http://127.0.0.1:8000", true, kAbsent, VisitorCheck::ForeignOrigin},
        {"127.0.0.1:21920", "http://localhost:21920", true, kAbsent, VisitorCheck::ForeignOrigin},
        {"127.0.0.1:21920", "https://evil.example", true, kAbsent, VisitorCheck::ForeignOrigin},
        {"127.0.0.1:21920", "null", true, kAbsent, VisitorCheck::ForeignOrigin},
        {"127.0.0.1:21920", "https://127.0.0.1:21920", true, kAbsent, VisitorCheck::ForeignOrigin},
        {kAbsent, "http://127.0.0.1:21920", true, kAbsent, VisitorCheck::ForeignOrigin},
        // A page's own files may be loaded with an Origin; only its WebSocket is checked.
        {"127.0.0.1:21920", "http://evil.example", false, kAbsent, VisitorCheck::Allowed},
        // Behind a TLS proxy that forwards the Host as sent and says the browser came over TLS.
        {"desktop.example.net", "https://desktop.example.net", true, "https",
         VisitorCheck::Allowed},
        {"desktop.example.net:8443", "https://desktop.example.net:8443", true, " HTTPS ",
         VisitorCheck::Allowed},
        {"desktop.example.net", "https://desktop.example.net", true, kAbsent,
         VisitorCheck::ForeignOrigin},
        {"desktop.example.net", "http://desktop.example.net", true, "https",
         VisitorCheck::ForeignOrigin},
        {"desktop.example.net", "https://desktop.example.net", true, "http",
         VisitorCheck::ForeignOrigin},
        // A proxy that puts its upstream's address in Host hides the page's own origin.
        {"127.0.0.1:21920", "https://desktop.example.net", true, "https",
         VisitorCheck::ForeignOrigin},
    };
    for (const Case& row : cases) {
        RequestHead head;
        head.method = "GET";
        head.path = row.webSocket ? "/session" : "/";
        head.webSocketUpgrade = row.webSocket;
        head.host = row.host;
        head.origin = row.origin;
        head.forwardedProto = row.forwardedProto;
        EXPECT_EQ(CheckVisitor(head, kOwnHosts), row.expected)
            << "Host " << row.host.value_or("(none)") << ", Origin "
            << row.origin.value_or("(none)") << ", X-Forwarded-Proto "
            << row.forwardedProto.value_or("(none)");
    }
}

// Nothing is this machine's but loopback and localhost when it has no other name.
TEST(HostCheckTest, WithoutOwnHostsOnlyLoopbackIsServed) {
    RequestHead head;
    for (const char* host : {"127.0.0.1", "localhost", "[::1]"}) {
        head.host = host;
        EXPECT_EQ(CheckVisitor(head, {}), VisitorCheck::Allowed) << host;
    }
    head.host = "deskbox";
    EXPECT_EQ(CheckVisitor(head, {}), VisitorCheck::ForeignHost);
}

// The head gives the headers as sent; one that says where the request goes may come only once,
// and HTTP/1.1 must send a Host.
TEST(HostCheckTest, TheHeadReadsHostOriginAndForwardedProtoOnce) {
    const auto parse = [](const std::string& text, RequestHead& head) {
        return ParseRequestHead(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                head);
    };
    RequestHead head;
    ASSERT_EQ(parse("GET /session HTTP/1.1\r\nhOsT: deskbox:21920\r\nOrigin: http://deskbox:21920"
                    "\r\nX-Forwarded-Proto: https\r\nUpgrade: websocket\r\nConnection: Upgrade"
                    "\r\n\r\n",
                    head),
              HeadResult::Complete);
    EXPECT_EQ(head.host, "deskbox:21920");
    EXPECT_EQ(head.origin, "http://deskbox:21920");
    EXPECT_EQ(head.forwardedProto, "https");
    EXPECT_TRUE(head.webSocketUpgrade);

    RequestHead plain;
    ASSERT_EQ(parse("GET / HTTP/1.0\r\n\r\n", plain), HeadResult::Complete);
    EXPECT_EQ(plain.host, std::nullopt);
    EXPECT_EQ(plain.origin, std::nullopt);

    for (const char* malformed : {
             "GET / HTTP/1.1\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: deskbox\r\nHost: evil.example\r\n\r\n",
             "GET / HTTP/1.0\r\nHost: deskbox\r\nhost: evil.example\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: deskbox\r\nOrigin: http://deskbox\r\nOrigin: null\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: deskbox\r\nX-Forwarded-Proto: https\r\n"
             "X-Forwarded-Proto: http\r\n\r\n",
         }) {
        RequestHead refused;
        EXPECT_EQ(parse(malformed, refused), HeadResult::Malformed) << malformed;
    }
}

}  // namespace
}  // namespace tavrix::server
