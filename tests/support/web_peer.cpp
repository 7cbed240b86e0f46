#include "web_peer.h"

#include <sys/socket.h>

#include <cerrno>

#include "event_loop.h"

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

bool RawWebSocket(RawPeer& peer, int port) {
    if (!peer.Connect(port) ||
        !peer.Write(Bytes("GET /session HTTP/1.1\r\nHost: tavrix\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"))) {
        return false;
    }
    const std::string answer = ReadFromServer(
        peer, [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
    return StatusLineOf(answer) == "HTTP/1.1 101 Switching Protocols";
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

}  // namespace tavrix::test
