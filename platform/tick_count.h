// A 32-bit millisecond clock, as both programs time everything with it.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// Milliseconds of a monotonic clock, truncated to 32 bits: wraps about every 49.7 days.
std::uint32_t GetTickCount();

// Moves the clock by a fixed amount, so that tests can run code across the 32-bit wrap.
void ShiftTickCount(std::uint32_t offset);

// True when tick a lies after tick b, correct across the wrap as long as the two are less than
// about 24.8 days apart.
constexpr bool TickIsAfter(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

// Milliseconds from now until deadline; 0 when it has passed.
constexpr std::uint32_t TicksUntil(std::uint32_t deadline, std::uint32_t now) {
    return TickIsAfter(deadline, now) ? deadline - now : 0;
}

}  // namespace tavrix::platform
