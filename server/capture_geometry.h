// The two rules that fit a client's wishes to the desktop: where its view may lie, and which
// block size the grid can use.
#pragma once

#include <cstdint>

#include "wire_limits.h"

namespace tavrix::server {

struct DesktopSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const DesktopSize&, const DesktopSize&) = default;
};

struct ViewRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// Brings a requested view inside a desktop of at least 1 x 1 pixels: no negative place, a size
// of at least 1 and at most the desktop's, and moved left or up where it would reach past the
// right or bottom edge.
ViewRect ClampView(const ViewRect& requested, std::int32_t screenWidth, std::int32_t screenHeight);

// The capture area of a fast session: the view grown to the whole blocks of blockSize it touches
// on the grid anchored at the desktop's top-left corner, cut at the desktop's edges.
ViewRect BlocksAround(const ViewRect& view, int blockSize, std::int32_t screenWidth,
                      std::int32_t screenHeight);

// The smallest block of a fast session, whatever the configured size: a whole number of the
// 16 x 16 cells its changes are found in.
inline constexpr int kFastBlockSize = 144;

// The block size for a desktop: the configured one brought into 4..160 (PNG: at most
// kMaxPngBlockSize, whose images still fit a block message), then raised until the grid has at
// most kMaxBlockCount blocks. 0 when no size up to the cap gives such a grid.
int EffectiveBlockSize(int configured, bool useJpeg, std::int32_t screenWidth,
                       std::int32_t screenHeight);

}  // namespace tavrix::server
