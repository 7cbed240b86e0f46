#include "view_changes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "wire_limits.h"

namespace tavrix::server {

namespace {

void BumpBlock(CaptureState& state, std::size_t b) {
    if (state.sentVersion[b] == 0 || state.bumpFrame[b] == state.frameNumber) {
        return;
    }
    // Versions run 1..255 and then 1 again: 0 means "missing" on the client.
    state.currentVersion[b] =
        static_cast<std::uint8_t>(state.currentVersion[b] == 255 ? 1 : state.currentVersion[b] + 1);
    state.bumpFrame[b] = state.frameNumber;
}

}  // namespace

void TrackViewChanges(CaptureState& state) {
    const int blockSize = state.blockSize;
    const auto rowBytes = static_cast<std::size_t>(state.viewWidth) * kBytesPerPixel;
    for (int r = 0; r < state.viewHeight; ++r) {
        const std::uint8_t* captured =
            state.viewSurface.data() + static_cast<std::size_t>(r) * state.viewStride;
        std::uint8_t* copy = state.viewCopy.data() + static_cast<std::size_t>(r) * rowBytes;
        // Most rows of most frames are unchanged: one run compare settles them.
        if (std::memcmp(captured, copy, rowBytes) == 0) {
            continue;
        }
        // Stored row r counts as desktop line viewY + r for the grid.
        const auto rowStart = static_cast<std::size_t>((state.viewY + r) / blockSize) * state.cols;
        // Then one run per block the row crosses; equal bytes copied over change nothing.
        for (int c = 0; c < state.viewWidth;) {
            const int gridCol = (state.viewX + c) / blockSize;
            const int end = std::min(state.viewWidth, (gridCol + 1) * blockSize - state.viewX);
            const auto from = static_cast<std::size_t>(c) * kBytesPerPixel;
            const auto length = static_cast<std::size_t>(end - c) * kBytesPerPixel;
            if (std::memcmp(captured + from, copy + from, length) != 0) {
                std::memcpy(copy + from, captured + from, length);
                BumpBlock(state, rowStart + static_cast<std::size_t>(gridCol));
            }
            c = end;
        }
    }
}

}  // namespace tavrix::server
