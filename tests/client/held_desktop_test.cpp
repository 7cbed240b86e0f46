#include "held_desktop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::client {
namespace {

// Each block's area is its square cut at the desktop's edges; the extra column and row of the
// grid lie outside where the division is exact.
TEST(HeldDesktop, BlockAreasAreCutAtTheDesktopsEdges) {
    HeldDesktop held;
    held.Reset(100, 64, 32, kHeldDesktopBudget);  // 4 × 3 blocks
    struct Case {
        std::size_t index;
        DesktopArea area;
    };
    const Case cases[] = {
        {0, {0, 0, 32, 32}},
        {3, {96, 0, 4, 32}},
        {5, {32, 32, 32, 32}},
        {7, {96, 32, 4, 32}},
        {8, {}},
        {11, {}},
        {12, {}},  // outside the grid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(held.BlockArea(c.index), c.area);
    }
}

// Past its budget the held desktop keeps the blocks nearest the view and drops the rest, whose
// versions become 0; however large the desktop, it never holds more than its budget.
TEST(HeldDesktop, PastItsBudgetTheFarthestBlocksAreDropped) {
    constexpr std::int32_t kSide = 32768;
    constexpr std::int32_t kBlock = 160;
    const BlockGrid grid = BlockGrid::For(kSide, kSide, kBlock);
    HeldDesktop held;
    held.Reset(kSide, kSide, kBlock, kHeldDesktopBudget);
    const std::size_t blockBytes = std::size_t{kBlock} * kBlock * kBytesPerPixel;
    ASSERT_EQ(held.MaxHeld(), kHeldDesktopBudget / blockBytes);
    std::vector<std::uint8_t> versions(static_cast<std::size_t>(grid.Count()), 0);
    const DesktopArea view{0, 0, 320, 188};
    // Row by row from the view's corner: the first blocks are the nearest.
    for (std::size_t index = 0; index < 3 * held.MaxHeld(); ++index) {
        ASSERT_NE(held.Hold(index, view, versions), nullptr);
        versions[index] = 1;
        ASSERT_LE(held.HeldCount(), held.MaxHeld());
    }
    std::size_t counted = 0;
    for (std::size_t index = 0; index < versions.size(); ++index) {
        const bool isHeld = held.Pixels(index) != nullptr;
        EXPECT_EQ(isHeld, versions[index] != 0) << index;
        counted += isHeld ? 1 : 0;
    }
    EXPECT_EQ(counted, held.HeldCount());
    // The view's own blocks stayed.
    for (const std::size_t index :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, static_cast<std::size_t>(grid.cols)}) {
        EXPECT_NE(held.Pixels(index), nullptr) << index;
    }
}

}  // namespace
}  // namespace tavrix::client
