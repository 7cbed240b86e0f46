// Sign-in proof: the client sends the MD5 digest of its password, never the password itself.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "wire_protocol.h"

namespace tavrix {

using Digest = std::array<std::uint8_t, kDigestSize>;

// MD5 of the password's bytes (without a terminating zero), in the byte order MD5 produces.
Digest PasswordDigest(std::string_view password);

// Compares a digest with the kDigestSize bytes at `offered` in time that does not depend on where
// they differ, so a remote guesser learns nothing from how fast a sign-in fails.
bool DigestsEqual(const Digest& expected, const std::uint8_t* offered);

}  // namespace tavrix
