// Follows the frame headers in the bytes a browser sends over its WebSocket, so that a frame
// whose payload is not masked is seen before anything reads it: a client must mask every frame,
// and a server closes a connection that breaks this with a protocol error. Only the headers are
// looked at; mask keys and payloads are passed over by count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrix::server {

class ClientFrameScan {
public:
    // Scans the next bytes of the stream, which start where the last ones ended; false once a
    // frame without a mask has begun (and for every call after).
    bool Scan(const std::uint8_t* bytes, std::size_t size);
    // Bytes still to come of the current frame's mask key and payload: that many may be passed
    // over with Skip instead of being scanned.
    std::uint64_t Skippable() const { return skip_; }
    void Skip(std::uint64_t size) { skip_ -= size < skip_ ? size : skip_; }
    bool Unmasked() const { return unmasked_; }

private:
    // The first two bytes of a header, then 2 or 8 bytes of extended length.
    static constexpr std::size_t kLongestHeader = 10;
    std::uint8_t header_[kLongestHeader] = {};
    std::size_t headerBytes_ = 0;
    std::uint64_t skip_ = 0;
    bool unmasked_ = false;
};

}  // namespace tavrix::server
