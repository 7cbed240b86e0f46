#include "view_changes.h"

#include <cstddef>
#include <cstring>

#include "wire_limits.h"

namespace tavrix::server {

void TrackViewChanges(CaptureState& state, const platform::SourceImage& grabbed,
                      const BlockChanged& changed) {
    const int blockSize = state.blockSize;
    const ViewRect area = state.area;
    const auto rowBytes = static_cast<std::size_t>(area.width) * kBytesPerPixel;
    const auto cols = static_cast<std::size_t>(state.grid.cols);
    // Stored row r counts as desktop line area y + r for the base protocol's grid, and is the
    // desktop line it shows for a fast session's.
    const bool fromTop = state.fastSession;
    // Spans end at block edges, so that each lies in one block. A changed grab may still convert
    // to the same stored pixels (padding bits, channels wider than 8 bits): the stored bytes
    // decide.
    const platform::LastGrab::Spans spans{area.x % blockSize, blockSize};
    state.lastGrab.ConvertChanges(
        grabbed, spans, state.viewSurface.data(), state.viewStride,
        [&state, &changed, area, rowBytes, cols, blockSize, fromTop](int r, int begin, int end) {
            const std::uint8_t* captured =
                state.viewSurface.data() + static_cast<std::size_t>(r) * state.viewStride;
            std::uint8_t* copy = state.viewCopy.data() + static_cast<std::size_t>(r) * rowBytes;
            const auto from = static_cast<std::size_t>(begin) * kBytesPerPixel;
            const auto length = static_cast<std::size_t>(end - begin) * kBytesPerPixel;
            if (std::memcmp(captured + from, copy + from, length) == 0) {
                return;
            }
            std::memcpy(copy + from, captured + from, length);
            const int line = fromTop ? area.y + area.height - 1 - r : area.y + r;
            const int gridRow = line / blockSize;
            const int gridCol = (area.x + begin) / blockSize;
            changed(static_cast<std::size_t>(gridRow) * cols + static_cast<std::size_t>(gridCol));
        });
}

}  // namespace tavrix::server
