#include "capture_geometry.h"

#include <algorithm>

#include "image_encoders.h"
#include "wire_protocol.h"

namespace tavrix::server {

namespace {

// One axis of the view: a span [start, start + length) inside [0, extent).
void ClampSpan(std::int32_t& start, std::int32_t& length, std::int32_t extent) {
    length = std::clamp(length, 1, extent);
    start = std::max(start, 0);
    if (std::int64_t{start} + length > extent) {
        start = extent - length;
    }
}

}  // namespace

ViewRect ClampView(const ViewRect& requested, std::int32_t screenWidth, std::int32_t screenHeight) {
    ViewRect view = requested;
    ClampSpan(view.x, view.width, screenWidth);
    ClampSpan(view.y, view.height, screenHeight);
    return view;
}

ViewRect BlocksAround(const ViewRect& view, int blockSize, std::int32_t screenWidth,
                      std::int32_t screenHeight) {
    const std::int32_t left = view.x / blockSize * blockSize;
    const std::int32_t top = view.y / blockSize * blockSize;
    const std::int64_t right =
        (std::int64_t{view.x} + view.width + blockSize - 1) / blockSize * blockSize;
    const std::int64_t bottom =
        (std::int64_t{view.y} + view.height + blockSize - 1) / blockSize * blockSize;
    return ViewRect{left, top,
                    static_cast<std::int32_t>(std::min<std::int64_t>(right, screenWidth) - left),
                    static_cast<std::int32_t>(std::min<std::int64_t>(bottom, screenHeight) - top)};
}

int EffectiveBlockSize(int configured, bool useJpeg, std::int32_t screenWidth,
                       std::int32_t screenHeight) {
    const int cap = useJpeg ? kMaxBlockSize : kMaxPngBlockSize;
    for (int size = std::clamp(configured, kMinBlockSize, cap); size <= cap; ++size) {
        if (BlockGrid::For(screenWidth, screenHeight, size).Count() <= kMaxBlockCount) {
            return size;
        }
    }
    return 0;
}

}  // namespace tavrix::server
