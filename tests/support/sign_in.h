// The handheld's sign-in message, as a protocol peer in a test sends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire_protocol.h"

namespace tavrix::test {

// A whole PTYPE_INITIALIZATION message (header and payload) with the password's digest.
std::vector<std::uint8_t> InitializationMessage(const std::string& password,
                                                const ViewRequest& view);

}  // namespace tavrix::test
