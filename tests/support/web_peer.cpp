#include "web_peer.h"

#include <sys/socket.h>

#include <cerrno>
#include <string_view>

#include "event_loop.h"
#include "sign_in.h"

namespace tavrix::test {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

bool UntilClosed(const std::string& /*bytes*/) {
    return false;
}

std::string ReadFromServer(RawPeer& peer, const std::function<bool(const std::string&)>& enough,
                           int timeoutMs) {
    std::string bytes;
    RunEventsUntil(
        [&] {
            char buffer[4096];
            const ssize_t got = recv(peer.Fd(), buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
                return enough(bytes);
            }
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        },
        timeoutMs);
    return bytes;
}

std::string StatusLineOf(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string WebSocketRequest() {
    return "GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

bool RawWebSocket(RawPeer& peer, int port, int receiveBuffer, SignInChallenge* challenge) {
    if (!peer.Connect(port, receiveBuffer) || !peer.Write(Bytes(WebSocketRequest()))) {
        return false;
    }
    // The head, then the challenge's frame: a 2-byte header (the server masks nothing) and the
    // message.
    constexpr std::size_t kFrameHeader = 2;
    constexpr std::size_t kMessage = sizeof(MessageHeader) + sizeof(SignInChallenge);
    const auto challengeStart = [](const std::string& bytes) {
        const std::size_t head = bytes.find("\r\n\r\n");
        return head == std::string::npos ? head : head + 4 + kFrameHeader;
    };
    const std::string answer = ReadFromServer(peer, [&](const std::string& bytes) {
        const std::size_t start = challengeStart(bytes);
        return start != std::string::npos && bytes.size() >= start + kMessage;
    });
    const std::size_t start = challengeStart(answer);
    if (StatusLineOf(answer) != "HTTP/1.1 101 Switching Protocols" ||
        answer.size() < start + kMessage) {
        return false;
    }
    const std::optional<SignInChallenge> sent =
        ChallengeOf(reinterpret_cast<const std::uint8_t*>(answer.data() + start), kMessage);
    if (sent && challenge != nullptr) {
        *challenge = *sent;
    }
    return sent.has_value();
}

std::vector<std::uint8_t> PasswordAnswerFrame(const std::string& password,
                                              const SignInChallenge& challenge) {
    return ClientFrame(SignInAnswerMessage(
        PasswordAnswer(password, challenge, ViewRequest{10, 20, 320, 188, 7, 0})));
}

int CloseCodeIn(const std::string& bytes) {
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (static_cast<std::uint8_t>(bytes[i]) == 0x88 && (bytes[i + 1] & 0x7F) >= 2) {
            return (static_cast<std::uint8_t>(bytes[i + 2]) << 8) |
                   static_cast<std::uint8_t>(bytes[i + 3]);
        }
    }
    return 0;
}

std::vector<std::uint8_t> ClientFrame(const std::vector<std::uint8_t>& payload, int opcode,
                                      std::optional<std::uint32_t> maskKey, bool lastOfMessage) {
    std::vector<std::uint8_t> frame;
    frame.push_back(static_cast<std::uint8_t>((lastOfMessage ? 0x80 : 0) | opcode));
    const std::uint8_t maskBit = maskKey ? 0x80 : 0;
    const std::size_t size = payload.size();
    // The length in 7 bits, or 126 and 16 bits, or 127 and 64 bits.
    const int lengthBytes = size < 126 ? 0 : size < 65536 ? 2 : 8;
    frame.push_back(static_cast<std::uint8_t>(maskBit | (lengthBytes == 0   ? size
                                                         : lengthBytes == 2 ? 126
                                                                            : 127)));
    for (int i = lengthBytes - 1; i >= 0; --i) {
        frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    if (!maskKey) {
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }
    std::uint8_t key[4];
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<std::uint8_t>(*maskKey >> (24 - 8 * i));
        frame.push_back(key[i]);
    }
    for (std::size_t i = 0; i < size; ++i) {
        frame.push_back(payload[i] ^ key[i % 4]);
    }
    return frame;
}

namespace {

// Each whole frame in bytes, as its opcode and payload, in order.
template <class Visit>
void ForEachFrame(const std::string& bytes, Visit visit) {
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        std::size_t length = byte(at + 1) & 0x7F;
        std::size_t header = 2;
        if (length == 126 || length == 127) {
            const std::size_t sizeBytes = length == 126 ? 2 : 8;
            if (at + 2 + sizeBytes > bytes.size()) {
                break;
            }
            length = 0;
            for (std::size_t i = 0; i < sizeBytes; ++i) {
                length = (length << 8) | byte(at + 2 + i);
            }
            header += sizeBytes;
        }
        if (at + header + length > bytes.size()) {
            break;
        }
        visit(byte(at) & 0x0F, std::string_view(bytes).substr(at + header, length));
        at += header + length;
    }
}

}  // namespace

std::vector<int> FrameOpcodes(const std::string& bytes) {
    std::vector<int> opcodes;
    ForEachFrame(bytes, [&](int opcode, std::string_view) { opcodes.push_back(opcode); });
    return opcodes;
}

std::vector<PeerMessage> MessagesInFrames(const std::string& bytes) {
    std::vector<PeerMessage> messages;
    ForEachFrame(bytes, [&](int opcode, std::string_view payload) {
        if (opcode != 0x2 || payload.size() < sizeof(MessageHeader)) {
            return;
        }
        const auto* start = reinterpret_cast<const std::uint8_t*>(payload.data());
        messages.push_back({ReadRecord<MessageHeader>(start).type,
                            {start + sizeof(MessageHeader), start + payload.size()}});
    });
    return messages;
}

}  // namespace tavrix::test
