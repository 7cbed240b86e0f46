// Blocks as the encoders get them (packed 8-bit rows of three channels), and the copy of their
// bytes that encoding and decoding are measured against.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrix::bench {

enum BlockContent { kDesktopContent = 0, kNoiseContent = 1, kTextContent = 2, kPhotoContent = 3 };

// A size x size block: a desktop as blocks meet it (a few flat colours and glyph strokes), noise
// that does not compress, a terminal's text smoothed with colour fringes as subpixel rendering
// gives it (hundreds of colours), or a photo's smooth shades with a little grain.
std::vector<std::uint8_t> BlockPicture(int size, int content);
const char* ContentName(int content);

// Seconds one memcpy of bytes takes, from enough copies to outlast the clock's resolution.
double MemcpySeconds(const std::vector<std::uint8_t>& bytes);

}  // namespace tavrix::bench
