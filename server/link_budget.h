// How much may wait for one client at a frame step, from how fast its link drains: plain logic
// over the ticks and byte counts it is given.
//
// At each frame step the budget is told the tick and what still waits for the peer (in our
// buffers and the kernel's); between steps it is told every byte handed to the link. What
// drained in between, over the time between, is one measure of the link. While something is
// still waiting at a step the link was busy all along, and the measure is its drain rate,
// smoothed over the steps; a queue found empty only says the link is at least that fast.
//
// The line a step fills the queue up to is what the link drains in two frame intervals: one to
// last until the next step, one still waiting there. So a link that keeps up is never idle
// between steps, what waits at each step is about one interval's drain, and a queue found empty
// means the link is faster than measured, which raises the rate to what it took: a fast link
// doubles its line at every step that fills it, up to the cap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrix::server {

// Which rule a frame step's pass sends by: at most "Maximum blocks sent per frame" blocks and
// none while anything waits in the connection's write buffer, or every due block while what
// waits for the client stays under what its link drains.
enum class Pacing { BlockCount, Link };

class LinkBudget {
public:
    // A new connection may queue this much in its first step, before anything is measured.
    static constexpr std::size_t kStartBytes = 64 * 1024;
    // What a step may queue, at the least, on a link with nothing waiting.
    static constexpr std::size_t kIdleBurstBytes = 16 * 1024;
    // Never more than this waits for one client, however fast its link seemed.
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
    // The slowest drain assumed, in bytes per millisecond, so that an empty queue always lets a
    // block go.
    static constexpr double kMinBytesPerMs = 1.0;

    // A frame step at tick `now`, steps `intervalMs` apart, with `queued` bytes waiting for the
    // peer: measures what drained since the step before.
    void StartStep(std::uint32_t now, std::size_t queued, std::int32_t intervalMs);
    // Bytes handed to the link, in a step or between steps.
    void CountSent(std::size_t bytes);
    // Bytes that may still be queued in this step; 0 once what waits has reached the line.
    std::size_t Allowance() const;
    // What waits, in this step, beyond which nothing more is queued.
    std::size_t Line() const;
    // The drain rate measured so far, bytes per millisecond.
    double BytesPerMs() const { return bytesPerMs_; }

private:
    void Measure(std::uint32_t elapsed, std::size_t queued);

    bool started_ = false;
    std::int32_t intervalMs_ = 1;
    double bytesPerMs_ = 0;
    // The tick of the last measured step and what waited then, and what was sent since.
    std::uint32_t lastTick_ = 0;
    std::size_t lastQueued_ = 0;
    std::size_t sentSinceLast_ = 0;
    // What waited at this step's start and what was sent since it.
    std::size_t queuedAtStep_ = 0;
    std::size_t sentInStep_ = 0;
};

}  // namespace tavrix::server
