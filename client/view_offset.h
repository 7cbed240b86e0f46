// Where the view may lie on the remote desktop.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tavrix::client {

// The view's offset along one axis, kept on the desktop: no farther than the desktop's far edge
// allows, and never before 0, so that a desktop smaller than the viewport is shown from its
// start instead of from a negative offset.
constexpr std::int32_t ClampViewOffset(std::int32_t offset, std::int32_t viewportSide,
                                       std::int32_t desktopSide) {
    return std::max(std::min(offset, desktopSide - viewportSide), 0);
}

}  // namespace tavrix::client
