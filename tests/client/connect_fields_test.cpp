#include "connect_fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "client_config.h"

namespace tavrix::client {
namespace {

TEST(ConnectFieldsTest, PortIsReadAsAtoiReadsIt) {
    struct Case {
        const char* text;
        int port;
    };
    const Case cases[] = {
        {"21920", 21920},
        {"  +80x", 80},
        {"\t443 ", 443},
        {"-5", -5},
        {"abc", 0},
        {"", 0},
        {"+", 0},
        {"65536", 65536},
        {"2147483647", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
        {"1 2", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortFromText(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(ConnectFieldsTest, LongEntriesAreStoredAsTheirFirst63Bytes) {
    ClientConfig config{};
    std::memset(config.password, 'z', sizeof(config.password));
    const std::string host(70, 'h');
    const std::string password(64, 'p');
    StoreConnectFields(host, " 5900", password, config);
    EXPECT_EQ(std::string(config.host), host.substr(0, 63));
    EXPECT_EQ(config.port, 5900);
    EXPECT_EQ(std::string(config.password), password.substr(0, 63));
    std::string accents;
    for (int i = 0; i < 40; ++i) {
        accents += "\xC3\xA9";  // é, 80 bytes: cut as the server's window cuts it
    }
    StoreConnectFields(host, "5900", accents, config);
    EXPECT_EQ(std::string(config.password), accents.substr(0, 62));
    StoreConnectFields("desk", "", "", config);
    EXPECT_EQ(std::string(config.host), "desk");
    EXPECT_EQ(config.port, 0);
    // Nothing of the longer password is left behind its end.
    EXPECT_EQ(std::string(config.password, sizeof(config.password)),
              std::string(sizeof(config.password), '\0'));
}

}  // namespace
}  // namespace tavrix::client
