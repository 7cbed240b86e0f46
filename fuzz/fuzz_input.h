// How a fuzz input drives a connection: the first byte holds flags that pick the starting state,
// the last four bytes seed the points at which the byte stream between them is cut, so that the
// peer's receive path sees messages arriving in pieces of every size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrix::fuzz {

struct StreamInput {
    std::uint8_t flags = 0;
    std::span<const std::uint8_t> stream;
    std::uint32_t splitSeed = 0;
};

// Inputs shorter than five bytes give an empty stream.
StreamInput ParseStreamInput(const std::uint8_t* data, std::size_t size);

// Cuts the stream into pieces of 1 to 4096 bytes, mostly small ones.
std::vector<std::span<const std::uint8_t>> SplitStream(std::span<const std::uint8_t> stream,
                                                       std::uint32_t seed);

// Runs the event loop until nothing more is waiting, as the programs would between two reads.
void ProcessPendingEvents();

// Reads and drops whatever the peer has sent so far, without waiting.
void DiscardReceived(int fd);

}  // namespace tavrix::fuzz
