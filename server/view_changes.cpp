#include "view_changes.h"

#include <cstddef>
#include <cstring>

#include "wire_limits.h"

namespace tavrix::server {

void TrackViewChanges(CaptureState& state, BlockScheduler& blocks,
                      const platform::SourceImage& grabbed) {
    const int blockSize = state.blockSize;
    const ViewRect view = state.view;
    const auto rowBytes = static_cast<std::size_t>(view.width) * kBytesPerPixel;
    const auto cols = static_cast<std::size_t>(state.grid.cols);
    const std::int64_t frame = state.frameNumber;
    // Spans end at block edges, so that each lies in one block. A changed grab may still convert
    // to the same stored pixels (padding bits, channels wider than 8 bits): the stored bytes
    // decide.
    const platform::LastGrab::Spans spans{view.x % blockSize, blockSize};
    state.lastGrab.ConvertChanges(
        grabbed, spans, state.viewSurface.data(), state.viewStride,
        [&state, &blocks, view, rowBytes, cols, frame, blockSize](int r, int begin, int end) {
            const std::uint8_t* captured =
                state.viewSurface.data() + static_cast<std::size_t>(r) * state.viewStride;
            std::uint8_t* copy = state.viewCopy.data() + static_cast<std::size_t>(r) * rowBytes;
            const auto from = static_cast<std::size_t>(begin) * kBytesPerPixel;
            const auto length = static_cast<std::size_t>(end - begin) * kBytesPerPixel;
            if (std::memcmp(captured + from, copy + from, length) == 0) {
                return;
            }
            std::memcpy(copy + from, captured + from, length);
            // Stored row r counts as desktop line view y + r for the grid.
            const int gridRow = (view.y + r) / blockSize;
            const int gridCol = (view.x + begin) / blockSize;
            blocks.Bump(
                static_cast<std::size_t>(gridRow) * cols + static_cast<std::size_t>(gridCol),
                frame);
        });
}

}  // namespace tavrix::server
