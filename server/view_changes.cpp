#include "view_changes.h"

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

void TrackViewChanges(CaptureState& state, const platform::SourceImage& grabbed) {
    const int blockSize = state.blockSize;
    const auto rowBytes = static_cast<std::size_t>(state.viewWidth) * kBytesPerPixel;
    // Spans end at block edges, so that each lies in one block. A changed grab may still convert
    // to the same stored pixels (padding bits, channels wider than 8 bits): the stored bytes
    // decide.
    const platform::LastGrab::Spans spans{state.viewX % blockSize, blockSize};
    state.lastGrab.ConvertChanges(
        grabbed, spans, state.viewSurface.data(), state.viewStride,
        [&state, rowBytes, blockSize](int r, int begin, int end) {
            const std::uint8_t* captured =
                state.viewSurface.data() + static_cast<std::size_t>(r) * state.viewStride;
            std::uint8_t* copy = state.viewCopy.data() + static_cast<std::size_t>(r) * rowBytes;
            const auto from = static_cast<std::size_t>(begin) * kBytesPerPixel;
            const auto length = static_cast<std::size_t>(end - begin) * kBytesPerPixel;
            if (std::memcmp(captured + from, copy + from, length) == 0) {
                return;
            }
            std::memcpy(copy + from, captured + from, length);
            // Stored row r counts as desktop line viewY + r for the grid.
            const int gridRow = (state.viewY + r) / blockSize;
            const int gridCol = (state.viewX + begin) / blockSize;
            BumpBlock(state,
                      static_cast<std::size_t>(gridRow) * static_cast<std::size_t>(state.cols) +
                          static_cast<std::size_t>(gridCol));
        });
}

}  // namespace tavrix::server
