// Where the whole-desktop preview lies in the view. A server whose grant lets the request name
// the preview's size scales the desktop to the largest size of the desktop's own aspect that
// the view holds (never above the desktop's own size nor kMaxPreviewSide), shown in the middle of
// the view with black beside it; any other server scales the desktop to the whole view.
#pragma once

#include <algorithm>
#include <cstdint>

#include "view_state.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::client {

struct PreviewPlace {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PreviewPlace&, const PreviewPlace&) = default;
};

constexpr PreviewPlace PreviewPlaceFor(const ViewState& state) {
    const std::int64_t viewWidth = state.viewportWidth;
    const std::int64_t viewHeight = state.viewportHeight;
    const std::int64_t desktopWidth = state.desktopWidth;
    const std::int64_t desktopHeight = state.desktopHeight;
    if ((state.features & kGrantPreviewSize) == 0 || viewWidth < 1 || viewHeight < 1 ||
        desktopWidth < 1 || desktopHeight < 1) {
        return {0, 0, state.viewportWidth, state.viewportHeight};
    }
    // The server scales only down, and to at most kMaxPreviewSide a side.
    std::int64_t width = std::min({viewWidth, desktopWidth, std::int64_t{kMaxPreviewSide}});
    std::int64_t height = std::min({viewHeight, desktopHeight, std::int64_t{kMaxPreviewSide}});
    // The side that fills its room first decides; the other follows the desktop's aspect,
    // rounded to the nearest pixel.
    if (desktopWidth * height > width * desktopHeight) {
        height = std::max<std::int64_t>(
            1, (desktopHeight * width * 2 + desktopWidth) / (desktopWidth * 2));
    } else {
        width = std::max<std::int64_t>(
            1, (desktopWidth * height * 2 + desktopHeight) / (desktopHeight * 2));
    }
    return {static_cast<std::int32_t>((viewWidth - width) / 2),
            static_cast<std::int32_t>((viewHeight - height) / 2), static_cast<std::int32_t>(width),
            static_cast<std::int32_t>(height)};
}

}  // namespace tavrix::client
