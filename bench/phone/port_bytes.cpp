#include "port_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace tavrix::bench {

std::optional<ConnectionBytes> BytesSentFromPort(int port) {
    // One connection per two lines: "RECV-Q SEND-Q LOCAL PEER", then its details, indented.
    const std::string command =
        "ss -Htin state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    if (!output) {
        return std::nullopt;
    }
    ConnectionBytes bytes;
    std::string peer;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), output.get()) != nullptr) {
        const std::string line = buffer;
        std::istringstream words(line);
        if (line[0] != ' ' && line[0] != '\t') {
            std::string receiveQueue;
            std::string sendQueue;
            std::string local;
            words >> receiveQueue >> sendQueue >> local >> peer;
            continue;
        }
        static constexpr char kAcked[] = "bytes_acked:";
        for (std::string word; words >> word;) {
            if (!peer.empty() && word.rfind(kAcked, 0) == 0) {
                bytes[peer] = std::strtod(word.c_str() + sizeof(kAcked) - 1, nullptr);
            }
        }
    }
    return bytes;
}

double BytesSentBetween(const ConnectionBytes& before, const ConnectionBytes& after) {
    double sent = 0;
    for (const auto& [peer, bytes] : after) {
        const auto earlier = before.find(peer);
        sent += bytes - (earlier == before.end() ? 0 : earlier->second);
    }
    return sent;
}

}  // namespace tavrix::bench
