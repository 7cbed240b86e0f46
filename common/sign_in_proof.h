// The page's sign-in proofs: HMAC-SHA256 of the server's one-use challenge, keyed by the
// password's digest or by a paired device's key, so that nothing the page sends can be replayed
// on another connection; and the random bytes challenges, codes and keys are made of.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "wire_protocol.h"

namespace tavrix {

using Proof = std::array<std::uint8_t, kProofSize>;

// HMAC-SHA256 of message, keyed by key.
Proof SignInProof(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Compares expected with as many bytes at offered, in time that does not depend on where they
// differ.
bool SecretsEqual(std::span<const std::uint8_t> expected, const std::uint8_t* offered);

// Fills bytes from the system's cryptographic random source.
void FillRandom(std::span<std::uint8_t> bytes);

}  // namespace tavrix
