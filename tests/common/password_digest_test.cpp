#include "password_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tavrix {
namespace {

std::string Hex(const Digest& digest) {
    std::string text;
    for (const auto byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(PasswordDigest, MatchesTheMd5TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        EXPECT_EQ(Hex(PasswordDigest(c.input)), c.digest) << '"' << c.input << '"';
    }
}

TEST(PasswordDigest, CoversEveryByteOfALongPassword) {
    const std::string password(63, 'x');
    std::string changed = password;
    changed.back() = 'y';
    EXPECT_NE(PasswordDigest(password), PasswordDigest(changed));
}

TEST(DigestsEqual, FindsADifferenceInAnyByte) {
    const Digest expected = PasswordDigest("secret");
    EXPECT_TRUE(DigestsEqual(expected, expected.data()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Digest offered = expected;
        offered[i] ^= 0x80;
        EXPECT_FALSE(DigestsEqual(expected, offered.data())) << "byte " << i;
    }
}

}  // namespace
}  // namespace tavrix
