#include "tick_count.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tavrix::platform {
namespace {

struct TickCase {
    std::uint32_t a;
    std::uint32_t b;
    bool aIsAfterB;
};

TEST(TickCount, ComparesAcrossTheWrap) {
    const TickCase cases[] = {
        {1001, 1000, true},      {1000, 1000, false},
        {1000, 1001, false},     {5, 0xFFFFFFF0u, true},  // a has wrapped past zero
        {0xFFFFFFF0u, 5, false}, {0u, 0xFFFFFFFFu, true},
        {0x7FFFFFFFu, 0u, true},  // the widest span still ordered correctly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TickIsAfter(c.a, c.b), c.aIsAfterB) << c.a << " after " << c.b;
    }
}

TEST(TickCount, TimeUntilADeadlineAcrossTheWrap) {
    EXPECT_EQ(TicksUntil(2000u, 0xFFFFFFFFu - 999u), 3000u);
    EXPECT_EQ(TicksUntil(100u, 200u), 0u);
    EXPECT_EQ(TicksUntil(200u, 200u), 0u);
}

TEST(TickCount, AdvancesWithTimeAndFollowsTheShift) {
    const std::uint32_t before = GetTickCount();
    ShiftTickCount(0x80000000u);
    const std::uint32_t shifted = GetTickCount();
    ShiftTickCount(0);
    EXPECT_LT(shifted - before - 0x80000000u, 1000u);
    EXPECT_FALSE(TickIsAfter(before, GetTickCount()));
}

}  // namespace
}  // namespace tavrix::platform
