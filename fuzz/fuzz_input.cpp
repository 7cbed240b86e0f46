#include "fuzz_input.h"

#include <sys/socket.h>

#include <QCoreApplication>

#include <algorithm>

namespace tavrix::fuzz {

StreamInput ParseStreamInput(const std::uint8_t* data, std::size_t size) {
    StreamInput input;
    if (size < 5) {
        return input;
    }
    input.flags = data[0];
    input.stream = std::span(data + 1, size - 5);
    const std::uint8_t* seed = data + size - 4;
    input.splitSeed =
        static_cast<std::uint32_t>(seed[0]) | (static_cast<std::uint32_t>(seed[1]) << 8) |
        (static_cast<std::uint32_t>(seed[2]) << 16) | (static_cast<std::uint32_t>(seed[3]) << 24);
    return input;
}

std::vector<std::span<const std::uint8_t>> SplitStream(std::span<const std::uint8_t> stream,
                                                       std::uint32_t seed) {
    std::vector<std::span<const std::uint8_t>> pieces;
    std::uint32_t state = seed == 0 ? 0x9E3779B9u : seed;
    while (!stream.empty()) {
        // xorshift32: cheap, and the same seed always cuts the same way.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t limit = (state & 0x300u) == 0 ? 4096 : 16;
        const std::size_t length = std::min<std::size_t>(1 + state % limit, stream.size());
        pieces.push_back(stream.first(length));
        stream = stream.subspan(length);
    }
    return pieces;
}

void ProcessPendingEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void DiscardReceived(int fd) {
    std::uint8_t sink[65536];
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace tavrix::fuzz
