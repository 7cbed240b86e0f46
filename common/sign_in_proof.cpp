#include "sign_in_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

namespace tavrix {

Proof SignInProof(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Proof proof{};
    unsigned int size = 0;
    // SHA-256 is always in OpenSSL's default provider; failing here means a broken install.
    if (key.size() > INT_MAX ||
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
             proof.data(), &size) == nullptr ||
        size != proof.size()) {
        std::abort();
    }
    return proof;
}

bool SecretsEqual(std::span<const std::uint8_t> expected, const std::uint8_t* offered) {
    return CRYPTO_memcmp(expected.data(), offered, expected.size()) == 0;
}

void FillRandom(std::span<std::uint8_t> bytes) {
    // A system without a seeded random source cannot make secrets: nothing safe is left to do.
    if (bytes.size() > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::abort();
    }
}

}  // namespace tavrix
