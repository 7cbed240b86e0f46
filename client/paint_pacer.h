// When a changed frame reaches the screen: at once after a quiet time, otherwise once the
// paint interval since the last paint has passed, so that a stream of blocks costs at most one
// paint per interval and its last change is painted too.
#pragma once

#include <cstdint>

namespace tavrix::client {

class PaintPacer {
public:
    explicit PaintPacer(std::uint32_t intervalMs) : intervalMs_(intervalMs) {}

    // The tick of the millisecond clock at which a frame that is changed at now may be painted:
    // now itself when the last paint lies an interval or more back.
    std::uint32_t PaintTime(std::uint32_t now) const;
    // The frame was painted at now.
    void Painted(std::uint32_t now);

private:
    std::uint32_t intervalMs_;
    bool painted_ = false;
    std::uint32_t lastPaint_ = 0;
};

}  // namespace tavrix::client
