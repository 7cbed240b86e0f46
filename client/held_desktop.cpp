#include "held_desktop.h"

#include <algorithm>
#include <utility>

#include "view_state.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

// The blocks a view of the larger viewport side touches at most, in each direction.
std::int64_t BlocksAcross(std::int32_t side, std::int32_t blockSize) {
    return side / blockSize + 2;
}

// Twice the distance of the block's centre from the view's centre, squared.
std::int64_t DistanceFromView(const DesktopArea& block, const DesktopArea& view) {
    const std::int64_t dx = (block.x * 2 + block.width) - (view.x * 2 + view.width);
    const std::int64_t dy = (block.y * 2 + block.height) - (view.y * 2 + view.height);
    return dx * dx + dy * dy;
}

}  // namespace

DesktopArea Intersect(const DesktopArea& a, const DesktopArea& b) {
    const std::int64_t x = std::max(a.x, b.x);
    const std::int64_t y = std::max(a.y, b.y);
    const std::int64_t right = std::min(a.Right(), b.Right());
    const std::int64_t bottom = std::min(a.Bottom(), b.Bottom());
    if (right <= x || bottom <= y) {
        return {};
    }
    return {x, y, right - x, bottom - y};
}

void HeldDesktop::Reset(std::int32_t desktopWidth, std::int32_t desktopHeight,
                        std::int32_t blockSize, std::size_t budgetBytes) {
    Clear();
    const BlockGrid grid = BlockGrid::For(desktopWidth, desktopHeight, blockSize);
    desktopWidth_ = desktopWidth;
    desktopHeight_ = desktopHeight;
    blockSize_ = blockSize;
    cols_ = grid.cols;
    blocks_.resize(static_cast<std::size_t>(grid.Count()));
    const std::size_t blockBytes =
        static_cast<std::size_t>(blockSize) * static_cast<std::size_t>(blockSize) * kBytesPerPixel;
    const auto viewBlocks =
        static_cast<std::size_t>(BlocksAcross(kLandscapeViewport.width, blockSize) *
                                 BlocksAcross(kPortraitViewport.height, blockSize));
    maxHeld_ = std::max(budgetBytes / blockBytes, viewBlocks);
}

void HeldDesktop::Clear() {
    std::vector<std::vector<std::uint8_t>>().swap(blocks_);
    heldCount_ = 0;
    maxHeld_ = 0;
    desktopWidth_ = desktopHeight_ = blockSize_ = cols_ = 0;
}

DesktopArea HeldDesktop::BlockArea(std::size_t index) const {
    if (index >= blocks_.size()) {
        return {};
    }
    const DesktopArea cell{static_cast<std::int64_t>(index % cols_) * blockSize_,
                           static_cast<std::int64_t>(index / cols_) * blockSize_, blockSize_,
                           blockSize_};
    return Intersect(cell, DesktopArea{0, 0, desktopWidth_, desktopHeight_});
}

const std::uint8_t* HeldDesktop::Pixels(std::size_t index) const {
    return index < blocks_.size() && !blocks_[index].empty() ? blocks_[index].data() : nullptr;
}

std::uint8_t* HeldDesktop::Hold(std::size_t index, const DesktopArea& view,
                                std::vector<std::uint8_t>& versions) {
    std::vector<std::uint8_t>& block = blocks_[index];
    if (block.empty()) {
        if (heldCount_ >= maxHeld_) {
            DropFarthest(view, versions);
        }
        const DesktopArea area = BlockArea(index);
        block.assign(static_cast<std::size_t>(area.width * area.height) * kBytesPerPixel, 0);
        ++heldCount_;
    }
    return block.data();
}

// Keeps the three quarters of the budget nearest the view, so that the next drop is far off.
void HeldDesktop::DropFarthest(const DesktopArea& view, std::vector<std::uint8_t>& versions) {
    std::vector<std::pair<std::int64_t, std::size_t>> held;
    held.reserve(heldCount_);
    for (std::size_t index = 0; index < blocks_.size(); ++index) {
        if (!blocks_[index].empty()) {
            held.emplace_back(DistanceFromView(BlockArea(index), view), index);
        }
    }
    const std::size_t keep = maxHeld_ - maxHeld_ / 4;
    if (held.size() <= keep) {
        return;
    }
    std::nth_element(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(keep), held.end());
    for (auto entry = held.begin() + static_cast<std::ptrdiff_t>(keep); entry != held.end();
         ++entry) {
        // A new vector, since assigning an empty list keeps the memory.
        std::vector<std::uint8_t>().swap(blocks_[entry->second]);
        versions[entry->second] = 0;
        --heldCount_;
    }
}

}  // namespace tavrix::client
