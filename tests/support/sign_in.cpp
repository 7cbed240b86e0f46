#include "sign_in.h"

#include <cstring>

#include "loopback.h"
#include "password_digest.h"

namespace tavrix::test {

std::vector<std::uint8_t> InitializationMessage(const std::string& password,
                                                const ViewRequest& view) {
    InitializationPayload init{};
    const Digest digest = PasswordDigest(password);
    std::memcpy(init.digest, digest.data(), digest.size());
    init.view = view;
    std::vector<std::uint8_t> payload(sizeof(init));
    WriteRecord(init, payload.data());
    return MessageBytes(PTYPE_INITIALIZATION, payload);
}

}  // namespace tavrix::test
