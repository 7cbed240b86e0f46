#include "sign_in.h"

#include <cstring>

#include "loopback.h"
#include "password_digest.h"
#include "sign_in_proof.h"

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

SignInAnswer PasswordAnswer(const std::string& password, const SignInChallenge& challenge,
                            const ViewRequest& view) {
    SignInAnswer answer{};
    answer.view = view;
    answer.method = static_cast<std::uint32_t>(SignInMethod::Password);
    const Proof proof = SignInProof(PasswordDigest(password), challenge.challenge);
    std::memcpy(answer.proof, proof.data(), proof.size());
    return answer;
}

std::vector<std::uint8_t> SignInAnswerMessage(const SignInAnswer& answer) {
    std::vector<std::uint8_t> payload(sizeof(answer));
    WriteRecord(answer, payload.data());
    return MessageBytes(PTYPE_SIGNINANSWER, payload);
}

std::optional<SignInChallenge> ChallengeOf(const std::uint8_t* message, std::size_t size) {
    if (size != sizeof(MessageHeader) + sizeof(SignInChallenge)) {
        return std::nullopt;
    }
    const auto header = ReadRecord<MessageHeader>(message);
    if (header.type != PTYPE_SIGNINCHALLENGE || header.length != sizeof(SignInChallenge)) {
        return std::nullopt;
    }
    return ReadRecord<SignInChallenge>(message + sizeof(header));
}

}  // namespace tavrix::test
