#include "password_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace tavrix {

Digest PasswordDigest(std::string_view password) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    Digest digest{};
    unsigned int size = 0;
    // MD5 is always present in OpenSSL's default provider; failing here means a broken install.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), password.data(), password.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size()) {
        std::abort();
    }
    return digest;
}

bool DigestsEqual(const Digest& expected, const std::uint8_t* offered) {
    return CRYPTO_memcmp(expected.data(), offered, expected.size()) == 0;
}

}  // namespace tavrix
