// What a fast session's client holds of each block of the desktop-anchored grid, kept across view
// moves: per block the version the client holds by the server's count (0: none), whether its
// pixels may differ from what was sent, and a fingerprint of every cell of the picture the client
// was sent. Plain logic over indices and fingerprints; the capture session reads the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture_geometry.h"
#include "wire_protocol.h"

namespace tavrix::server {

// The edge of the cells a block is compared in, unless the block is smaller.
inline constexpr int kCellSize = 16;

// A rectangle of cells inside one block: its first column and row and its size, in cells.
struct CellRect {
    int col = 0;
    int row = 0;
    int cols = 0;
    int rows = 0;

    friend bool operator==(const CellRect&, const CellRect&) = default;
};

// Covers the marked cells of a cols x rows grid (row-major, true for a changed cell) with
// rectangles that cover nothing else, each taken as wide and then as tall as it goes from its
// first cell in reading order.
std::vector<CellRect> MergeCells(const std::vector<bool>& marked, int cols, int rows);

// The rectangles a block's changes go out as: those of MergeCells while there are at most
// kMostRectsPerBlock, else the one rectangle around them all. Each picture has its header, its
// palette and a message of its own, which for a few scattered cells cost more than the unchanged
// pixels between them: measured on a phone's view of a busy terminal, one rectangle a block sent
// the fewest bytes.
inline constexpr std::size_t kMostRectsPerBlock = 1;
std::vector<CellRect> RectsToSend(const std::vector<bool>& marked, int cols, int rows);

class FastBlocks {
public:
    // A grid of `blockSize` blocks over a desktop of width x height. A grid of another shape
    // than the one held starts with the client holding nothing; the same grid keeps what it
    // holds, as a view move or a capture rebuilt does.
    void Fit(std::int32_t desktopWidth, std::int32_t desktopHeight, int blockSize);
    // The client holds nothing: every block is sent whole once it is in the capture area.
    void Forget();
    // No grid at all, its memory freed.
    void Clear();

    BlockGrid Grid() const { return grid_; }
    std::int32_t BlockCount() const { return static_cast<std::int32_t>(counts_.size()); }
    int CellSize() const { return cellSize_; }
    // Cells along one side of a whole block.
    int CellsPerSide() const { return cellsPerSide_; }

    // The part of block b inside the desktop, in desktop pixels (y counted from the top); empty
    // (width 0) for a block wholly outside it.
    ViewRect BlockArea(std::int32_t b) const;
    // The version of block b the client holds by the server's count; 0 for none.
    std::uint8_t Count(std::int32_t b) const { return counts_[Slot(b)]; }
    // The version a new picture of block b goes out in: 1 to 255, never the last one sent.
    std::uint8_t NextVersion(std::int32_t b) const;
    // Block b must be looked at: the client holds nothing of it, or its pixels may have changed.
    bool IsDue(std::int32_t b) const { return counts_[Slot(b)] == 0 || stale_[Slot(b)] != 0; }
    // The pixels of block b may differ from what the client was sent.
    void MarkStale(std::int32_t b) { stale_[Slot(b)] = 1; }
    // Block b shows what the client holds: nothing to send.
    void MarkCurrent(std::int32_t b) { stale_[Slot(b)] = 0; }

    // The fingerprints of the cells of block b the client was sent, CellsPerSide() squared,
    // row-major; only the cells inside the block's area count.
    std::uint64_t* Prints(std::int32_t b) { return prints_.data() + PrintSlot(b); }
    const std::uint64_t* Prints(std::int32_t b) const { return prints_.data() + PrintSlot(b); }
    // The client holds `version` of block b once what was sent of it now arrives: the whole
    // block, or rectangles drawn over the version it was counted to hold. Prints(b) now hold
    // its cells' fingerprints.
    void Sent(std::int32_t b, std::uint8_t version, bool whole);
    // The client may hold anything of block b: it is sent whole.
    void Lost(std::int32_t b) { counts_[Slot(b)] = 0; }

    // Applies the client's version table, one byte per block: a block whose entry is not the
    // count drops to 0 and is sent whole. A block sent since the last table, though, may still
    // have been on its way when the client wrote this one: it keeps its count where what was
    // sent arrives whole or over the version the entry names. False, changing nothing, for a
    // table of another length.
    bool ApplyTable(const std::uint8_t* versions, std::int32_t length);

    // Where the next pass over the capture area starts, kept between passes.
    std::size_t cursor = 0;

private:
    std::size_t Slot(std::int32_t b) const { return static_cast<std::size_t>(b); }
    std::size_t PrintSlot(std::int32_t b) const {
        return Slot(b) * static_cast<std::size_t>(cellsPerSide_) * cellsPerSide_;
    }

    std::int32_t desktopWidth_ = 0;
    std::int32_t desktopHeight_ = 0;
    int blockSize_ = 0;
    int cellSize_ = 0;
    int cellsPerSide_ = 0;
    BlockGrid grid_{};
    std::vector<std::uint8_t> counts_;
    std::vector<std::uint8_t> last_;  // the version last sent; 0 before the first
    std::vector<std::uint8_t> stale_;
    // Since the last table: whether a block was sent (kNotSent, kSentWhole, kSentOver) and, for
    // kSentOver, the version its first rectangle was drawn over.
    std::vector<std::uint8_t> sinceTable_;
    std::vector<std::uint8_t> drawnOver_;
    std::vector<std::uint64_t> prints_;
};

}  // namespace tavrix::server
