#include "drop_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix {
namespace {

std::vector<std::uint8_t> Payload(const std::string& text, bool withZero) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (withZero) {
        bytes.push_back(0);
    }
    return bytes;
}

TEST(DropMessage, ReportsTheTextOrWhatIsWrongWithIt) {
    const std::string longest(255, 'w');
    const struct {
        std::vector<std::uint8_t> payload;
        std::string expected;
    } cases[] = {
        {{}, "NULL drop message"},
        {Payload("Invalid password.", true), "Invalid password."},
        {Payload("100% %s %n done", true), "100% %s %n done"},  // shown as it stands
        {Payload(longest, true), longest},
        {Payload(std::string(256, 'w'), false), "Bad drop message"},
        {Payload(std::string(256, 'w'), true), "Bad drop message"},  // zero byte too late
        {Payload("no zero", false), "Bad drop message"},
        {Payload("early", true), "early"},
        {{0}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DropMessageText(c.payload), c.expected) << c.payload.size() << " bytes";
    }
}

TEST(DropMessage, StopsAtTheFirstZeroByte) {
    const std::vector<std::uint8_t> payload{'a', 'b', 0, 'c', 0};
    EXPECT_EQ(DropMessageText(payload), "ab");
}

}  // namespace
}  // namespace tavrix
