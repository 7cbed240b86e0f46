// Blocks as the encoders get them (packed 8-bit RGB rows), and the copy of their bytes that
// encoding and decoding are measured against.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrix::bench {

enum BlockContent { kDesktopContent = 0, kNoiseContent = 1 };

// A size x size block: a desktop as blocks meet it, or noise that does not compress.
std::vector<std::uint8_t> BlockPicture(int size, int content);
const char* ContentName(int content);

// Seconds one memcpy of bytes takes, from enough copies to outlast the clock's resolution.
double MemcpySeconds(const std::vector<std::uint8_t>& bytes);

}  // namespace tavrix::bench
