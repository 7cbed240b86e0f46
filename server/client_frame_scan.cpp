#include "client_frame_scan.h"

#include <algorithm>
#include <limits>

namespace tavrix::server {

namespace {

constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLengthBits = 0x7F;
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;
constexpr std::uint64_t kMaskKeyBytes = 4;

// The header's size once its first two bytes are known.
std::size_t HeaderSize(std::uint8_t secondByte) {
    const std::uint8_t length = secondByte & kLengthBits;
    return length == kLength16 ? 4 : length == kLength64 ? 10 : 2;
}

// The payload length of a whole header, big-endian in the extended form.
std::uint64_t PayloadLength(const std::uint8_t* header, std::size_t size) {
    if (size == 2) {
        return header[1] & kLengthBits;
    }
    std::uint64_t length = 0;
    for (std::size_t i = 2; i < size; ++i) {
        length = (length << 8) | header[i];
    }
    return length;
}

}  // namespace

bool ClientFrameScan::Scan(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0 && !unmasked_) {
        if (skip_ > 0) {
            const auto passed = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
            skip_ -= passed;
            bytes += passed;
            size -= passed;
            continue;
        }
        header_[headerBytes_++] = *bytes++;
        --size;
        if (headerBytes_ < 2) {
            continue;
        }
        if ((header_[1] & kMaskBit) == 0) {
            unmasked_ = true;
            break;
        }
        if (headerBytes_ == HeaderSize(header_[1])) {
            // A length with its top bit set is refused by the reader; the sum only must not wrap.
            const std::uint64_t length = PayloadLength(header_, headerBytes_);
            skip_ = length > std::numeric_limits<std::uint64_t>::max() - kMaskKeyBytes
                        ? std::numeric_limits<std::uint64_t>::max()
                        : length + kMaskKeyBytes;
            headerBytes_ = 0;
        }
    }
    return !unmasked_;
}

}  // namespace tavrix::server
