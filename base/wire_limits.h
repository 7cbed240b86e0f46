// Limits of what crosses the wire: the server keeps to them, the handheld checks them.
#pragma once

#include <cstdint>

namespace tavrix {

// Edge of the square blocks, in pixels.
inline constexpr int kMinBlockSize = 4;
inline constexpr int kMaxBlockSize = 160;

// Block indices travel in 16 bits.
inline constexpr std::int64_t kMaxBlockCount = 65536;

// The widest and highest desktop a ServerReply may announce.
inline constexpr std::int32_t kMaxDesktopSide = 32768;

// A block image's length travels in 16 bits.
inline constexpr std::int32_t kMaxBlockImageLength = 65535;

// The longest side of a preview a client may ask for; the server sends no larger one.
inline constexpr int kMaxPreviewSide = 4096;

// Pictures that cross the wire, and the surfaces they are cut from and drawn into: blue, green,
// red.
inline constexpr int kBytesPerPixel = 3;

}  // namespace tavrix
