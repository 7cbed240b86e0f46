#include "control_characters.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrix {
namespace {

TEST(ControlCharacters, AreMaskedAndEverythingElseStays) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Invalid password.", "Invalid password."},
        {"", ""},
        // A screen clear, a bell, a carriage return that would overwrite the line, a fake line.
        {"Bye\x1b[2J\a\rTavrixMobile: ok\n", "Bye?[2J??TavrixMobile: ok?"},
        {"tab\there, zero \0 and delete \x7f"s, "tab?here, zero ? and delete ?"},
        {"\x01\x1f", "??"},
        // Space, printable ASCII and the bytes of UTF-8 text are no control characters.
        {" ~100% Grüße \x80\xff", " ~100% Grüße \x80\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskControlCharacters(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tavrix
