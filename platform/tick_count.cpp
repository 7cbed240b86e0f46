#include "tick_count.h"

#include <time.h>

#include <atomic>

namespace tavrix::platform {

namespace {
std::atomic<std::uint32_t> tickOffset{0};
}

std::uint32_t GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(milliseconds) + tickOffset.load();
}

void ShiftTickCount(std::uint32_t offset) {
    tickOffset.store(offset);
}

}  // namespace tavrix::platform
