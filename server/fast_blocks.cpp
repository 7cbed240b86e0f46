#include "fast_blocks.h"

#include <algorithm>

namespace tavrix::server {

namespace {

enum : std::uint8_t { kNotSent, kSentWhole, kSentOver };

}  // namespace

std::vector<CellRect> MergeCells(const std::vector<bool>& marked, int cols, int rows) {
    std::vector<bool> left = marked;
    const auto at = [cols](int col, int row) { return static_cast<std::size_t>(row) * cols + col; };
    std::vector<CellRect> rects;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            if (!left[at(col, row)]) {
                continue;
            }
            int width = 1;
            while (col + width < cols && left[at(col + width, row)]) {
                ++width;
            }
            int height = 1;
            const auto rowMarked = [&](int r) {
                for (int c = col; c < col + width; ++c) {
                    if (!left[at(c, r)]) {
                        return false;
                    }
                }
                return true;
            };
            while (row + height < rows && rowMarked(row + height)) {
                ++height;
            }
            for (int r = row; r < row + height; ++r) {
                for (int c = col; c < col + width; ++c) {
                    left[at(c, r)] = false;
                }
            }
            rects.push_back(CellRect{col, row, width, height});
        }
    }
    return rects;
}

std::vector<CellRect> RectsToSend(const std::vector<bool>& marked, int cols, int rows) {
    std::vector<CellRect> rects = MergeCells(marked, cols, rows);
    if (rects.size() <= kMostRectsPerBlock) {
        return rects;
    }
    int left = cols;
    int top = rows;
    int right = 0;
    int bottom = 0;
    for (const CellRect& rect : rects) {
        left = std::min(left, rect.col);
        top = std::min(top, rect.row);
        right = std::max(right, rect.col + rect.cols);
        bottom = std::max(bottom, rect.row + rect.rows);
    }
    return {CellRect{left, top, right - left, bottom - top}};
}

void FastBlocks::Fit(std::int32_t desktopWidth, std::int32_t desktopHeight, int blockSize) {
    if (desktopWidth == desktopWidth_ && desktopHeight == desktopHeight_ &&
        blockSize == blockSize_ && !counts_.empty()) {
        return;
    }
    desktopWidth_ = desktopWidth;
    desktopHeight_ = desktopHeight;
    blockSize_ = blockSize;
    cellSize_ = std::min(kCellSize, blockSize);
    cellsPerSide_ = (blockSize + cellSize_ - 1) / cellSize_;
    grid_ = BlockGrid::For(desktopWidth, desktopHeight, blockSize);
    const auto count = static_cast<std::size_t>(grid_.Count());
    counts_.assign(count, 0);
    last_.assign(count, 0);
    stale_.assign(count, 1);
    sinceTable_.assign(count, kNotSent);
    drawnOver_.assign(count, 0);
    // One fingerprint per cell: an eighth of a byte per desktop pixel at cells of 16 x 16.
    prints_.assign(count * static_cast<std::size_t>(cellsPerSide_) * cellsPerSide_, 0);
    cursor = 0;
}

void FastBlocks::Forget() {
    std::fill(counts_.begin(), counts_.end(), 0);
    std::fill(stale_.begin(), stale_.end(), 1);
    std::fill(sinceTable_.begin(), sinceTable_.end(), kNotSent);
}

void FastBlocks::Clear() {
    *this = FastBlocks();
}

ViewRect FastBlocks::BlockArea(std::int32_t b) const {
    const int x = (b % grid_.cols) * blockSize_;
    const int y = (b / grid_.cols) * blockSize_;
    const int width = std::clamp(desktopWidth_ - x, 0, blockSize_);
    const int height = std::clamp(desktopHeight_ - y, 0, blockSize_);
    if (width == 0 || height == 0) {
        return ViewRect{x, y, 0, 0};
    }
    return ViewRect{x, y, width, height};
}

std::uint8_t FastBlocks::NextVersion(std::int32_t b) const {
    const std::uint8_t last = last_[Slot(b)];
    // Versions run 1..255 and then 1 again: 0 means "none" on the client.
    return static_cast<std::uint8_t>(last == 255 ? 1 : last + 1);
}

void FastBlocks::Sent(std::int32_t b, std::uint8_t version, bool whole) {
    if (sinceTable_[Slot(b)] == kNotSent) {
        sinceTable_[Slot(b)] = whole ? kSentWhole : kSentOver;
        drawnOver_[Slot(b)] = counts_[Slot(b)];
    }
    counts_[Slot(b)] = version;
    last_[Slot(b)] = version;
    stale_[Slot(b)] = 0;
}

bool FastBlocks::ApplyTable(const std::uint8_t* versions, std::int32_t length) {
    if (length <= 0 || length != BlockCount()) {
        return false;
    }
    for (std::size_t b = 0; b < counts_.size(); ++b) {
        bool holds = versions[b] == counts_[b];
        // The table may have been written before what was sent since the last one arrived.
        if (!holds && sinceTable_[b] != kNotSent) {
            holds = sinceTable_[b] == kSentWhole || versions[b] == drawnOver_[b];
        }
        if (!holds) {
            counts_[b] = 0;
        }
        sinceTable_[b] = kNotSent;
    }
    return true;
}

}  // namespace tavrix::server
