// The handheld's sign-in message, and the page's answer to its challenge, as a protocol peer in a
// test sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire_protocol.h"

namespace tavrix::test {

// A whole PTYPE_INITIALIZATION message (header and payload) with the password's digest.
std::vector<std::uint8_t> InitializationMessage(const std::string& password,
                                                const ViewRequest& view);

// The page's answer that proves the password, over the challenge its WebSocket was sent.
SignInAnswer PasswordAnswer(const std::string& password, const SignInChallenge& challenge,
                            const ViewRequest& view);

// A whole PTYPE_SIGNINANSWER message (header and payload).
std::vector<std::uint8_t> SignInAnswerMessage(const SignInAnswer& answer);

// The challenge in a whole PTYPE_SIGNINCHALLENGE message; none for any other message.
std::optional<SignInChallenge> ChallengeOf(const std::uint8_t* message, std::size_t size);

}  // namespace tavrix::test
