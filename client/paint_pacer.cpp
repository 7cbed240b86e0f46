#include "paint_pacer.h"

namespace tavrix::client {

// The time since the last paint is taken modulo 2^32, so the rule holds across the wrap of the
// clock; a view left unchanged for a whole turn of the clock waits at most one interval.
std::uint32_t PaintPacer::PaintTime(std::uint32_t now) const {
    if (!painted_ || now - lastPaint_ >= intervalMs_) {
        return now;
    }
    return lastPaint_ + intervalMs_;
}

void PaintPacer::Painted(std::uint32_t now) {
    painted_ = true;
    lastPaint_ = now;
}

}  // namespace tavrix::client
