// What a fast session's handheld holds of the remote desktop: the picture of every block it has
// seen, anchored at the desktop's top-left corner, so that a view move shows at once what was
// seen before. It is bounded: once its budget is spent, the blocks farthest from the view are
// dropped and count as not held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix::client {

// What the handheld may spend on the desktop it holds: the whole of most desktops, and around
// the view on the largest.
inline constexpr std::size_t kHeldDesktopBudget = std::size_t{64} << 20;

// A rectangle in desktop coordinates.
struct DesktopArea {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t Right() const { return x + width; }
    std::int64_t Bottom() const { return y + height; }
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const DesktopArea&, const DesktopArea&) = default;
};

// The overlap of two areas; empty where they do not meet.
DesktopArea Intersect(const DesktopArea& a, const DesktopArea& b);

class HeldDesktop {
public:
    // Holds nothing, for the grid of the given desktop and block size, within budgetBytes. The
    // blocks of any one view always fit, whatever the budget.
    void Reset(std::int32_t desktopWidth, std::int32_t desktopHeight, std::int32_t blockSize,
               std::size_t budgetBytes);
    // Holds nothing and has no grid.
    void Clear();

    // The part of the block inside the desktop; empty for a block wholly outside it or an index
    // outside the grid.
    DesktopArea BlockArea(std::size_t index) const;
    // The block's picture: the rows of its area, top line first, blue, green, red; null while
    // the block is not held.
    const std::uint8_t* Pixels(std::size_t index) const;
    // The block's picture to draw into, made where it is missing. Making one past the budget
    // first drops the blocks farthest from view, and their versions become 0.
    std::uint8_t* Hold(std::size_t index, const DesktopArea& view,
                       std::vector<std::uint8_t>& versions);

    std::size_t HeldCount() const { return heldCount_; }
    std::size_t MaxHeld() const { return maxHeld_; }

private:
    void DropFarthest(const DesktopArea& view, std::vector<std::uint8_t>& versions);

    std::int32_t desktopWidth_ = 0;
    std::int32_t desktopHeight_ = 0;
    std::int32_t blockSize_ = 0;
    std::int32_t cols_ = 0;
    std::vector<std::vector<std::uint8_t>> blocks_;
    std::size_t heldCount_ = 0;
    std::size_t maxHeld_ = 0;
};

}  // namespace tavrix::client
