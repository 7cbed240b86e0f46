#include "link_budget.h"

#include <algorithm>

namespace tavrix::server {

namespace {

constexpr double kHeadroomIntervals = 2;
// The weight of a new measure in the smoothed rate.
constexpr double kSmoothing = 0.25;

}  // namespace

void LinkBudget::StartStep(std::uint32_t now, std::size_t queued, std::int32_t intervalMs) {
    intervalMs_ = std::max(intervalMs, 1);
    if (!started_) {
        started_ = true;
        bytesPerMs_ = static_cast<double>(kStartBytes) / (kHeadroomIntervals * intervalMs_);
        lastTick_ = now;
        lastQueued_ = queued;
        sentSinceLast_ = 0;
    } else if (const std::uint32_t elapsed = now - lastTick_; elapsed > 0) {
        // Steps within one tick measure nothing: they are taken together.
        Measure(elapsed, queued);
        lastTick_ = now;
        lastQueued_ = queued;
        sentSinceLast_ = 0;
    }
    queuedAtStep_ = queued;
    sentInStep_ = 0;
}

void LinkBudget::Measure(std::uint32_t elapsed, std::size_t queued) {
    const std::size_t given = lastQueued_ + sentSinceLast_;
    // Bytes nobody counted (the WebSocket's own framing and answers) may make the queue longer
    // than what was given: then nothing measurable drained.
    const std::size_t drained = given > queued ? given - queued : 0;
    const double measured = static_cast<double>(drained) / elapsed;
    if (queued > 0) {
        bytesPerMs_ += kSmoothing * (measured - bytesPerMs_);
    } else {
        bytesPerMs_ = std::max(bytesPerMs_, measured);
    }
    const double fastest =
        static_cast<double>(kMaxQueuedBytes) / (kHeadroomIntervals * intervalMs_);
    bytesPerMs_ = std::clamp(bytesPerMs_, kMinBytesPerMs, fastest);
}

void LinkBudget::CountSent(std::size_t bytes) {
    sentSinceLast_ += bytes;
    sentInStep_ += bytes;
}

std::size_t LinkBudget::Line() const {
    if (!started_) {
        return kStartBytes;
    }
    const double line = bytesPerMs_ * kHeadroomIntervals * intervalMs_;
    return std::min(static_cast<std::size_t>(line), kMaxQueuedBytes);
}

std::size_t LinkBudget::Allowance() const {
    const std::size_t waiting = queuedAtStep_ + sentInStep_;
    // A link found with nothing waiting takes a burst whatever was measured on it, so that a
    // change of a whole view goes in one step after a quiet time of small changes; a slow link
    // then measures its rate again by it.
    const std::size_t line = queuedAtStep_ == 0 ? std::max(Line(), kIdleBurstBytes) : Line();
    return line > waiting ? line - waiting : 0;
}

}  // namespace tavrix::server
