// What a fast session's server keeps of the client's blocks: cells merged into rectangles, the
// capture area of whole blocks, and the counts a grid keeps across view moves and a version table
// drops.
#include "fast_blocks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_geometry.h"
#include "process_memory.h"
#include "wire_limits.h"

namespace tavrix::server {
namespace {

// A grid of cells drawn as text, one string a row, 'x' for a marked cell.
std::vector<bool> Marked(const std::vector<std::string>& rows) {
    std::vector<bool> marked;
    for (const std::string& row : rows) {
        for (const char cell : row) {
            marked.push_back(cell == 'x');
        }
    }
    return marked;
}

TEST(FastBlocks, MarkedCellsMergeIntoRectanglesThatCoverNothingElse) {
    struct Case {
        const char* what;
        std::vector<std::string> cells;
        std::vector<CellRect> rects;
    };
    const Case cases[] = {
        {"none", {"...", "..."}, {}},
        {"one cell", {"...", ".x."}, {{1, 1, 1, 1}}},
        {"a square", {"xx.", "xx.", "..."}, {{0, 0, 2, 2}}},
        {"every cell", {"xxx", "xxx"}, {{0, 0, 3, 2}}},
        {"an L", {"x..", "x..", "xxx"}, {{0, 0, 1, 3}, {1, 2, 2, 1}}},
        {"two apart", {"x.x", "..."}, {{0, 0, 1, 1}, {2, 0, 1, 1}}},
        {"a wider row below", {".x.", "xxx"}, {{1, 0, 1, 2}, {0, 1, 1, 1}, {2, 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        const int cols = static_cast<int>(c.cells.front().size());
        const int rows = static_cast<int>(c.cells.size());
        const std::vector<CellRect> rects = MergeCells(Marked(c.cells), cols, rows);
        EXPECT_EQ(rects, c.rects) << c.what;
        // Together the rectangles are exactly the marked cells, each covered once.
        std::vector<int> covered(static_cast<std::size_t>(cols) * rows, 0);
        for (const CellRect& rect : rects) {
            for (int row = rect.row; row < rect.row + rect.rows; ++row) {
                for (int col = rect.col; col < rect.col + rect.cols; ++col) {
                    ++covered[static_cast<std::size_t>(row) * cols + col];
                }
            }
        }
        const std::vector<bool> marked = Marked(c.cells);
        for (std::size_t i = 0; i < covered.size(); ++i) {
            EXPECT_EQ(covered[i], marked[i] ? 1 : 0) << c.what << ", cell " << i;
        }
    }
}

// A block's changes go as the one rectangle around them all.
TEST(FastBlocks, ScatteredChangesGoAsTheRectangleAroundThem) {
    EXPECT_EQ(RectsToSend(Marked({".x.", "..."}), 3, 2), (std::vector<CellRect>{{1, 0, 1, 1}}));
    EXPECT_EQ(RectsToSend(Marked({"x.x", "..."}), 3, 2), (std::vector<CellRect>{{0, 0, 3, 1}}));
    EXPECT_EQ(RectsToSend(Marked({".x.", "xxx"}), 3, 2), (std::vector<CellRect>{{0, 0, 3, 2}}));
    EXPECT_EQ(RectsToSend(Marked({"....", ".x.x", "..x."}), 4, 3),
              (std::vector<CellRect>{{1, 1, 3, 2}}));
}

TEST(FastBlocks, TheCaptureAreaIsTheViewGrownToWholeBlocksCutAtTheDesktop) {
    struct Case {
        ViewRect view;
        ViewRect area;
    };
    // A desktop of 300 x 200 in blocks of 32: its last column is 12 pixels wide, its last row 8.
    const Case cases[] = {
        {{0, 0, 32, 32}, {0, 0, 32, 32}},       {{1, 1, 32, 32}, {0, 0, 64, 64}},
        {{40, 30, 100, 80}, {32, 0, 128, 128}}, {{250, 150, 50, 50}, {224, 128, 76, 72}},
        {{0, 0, 300, 200}, {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlocksAround(c.view, 32, 300, 200), c.area)
            << c.view.x << "," << c.view.y << " " << c.view.width << "x" << c.view.height;
    }
}

TEST(FastBlocks, TheSameGridKeepsWhatTheClientHoldsAndATableDropsWhatItDoesNot) {
    FastBlocks blocks;
    blocks.Fit(300, 200, 32);
    // The base protocol's count of columns and rows, with its extra ones.
    ASSERT_EQ(blocks.Grid().cols, 10);
    ASSERT_EQ(blocks.Grid().rows, 7);
    EXPECT_EQ(blocks.BlockArea(9), (ViewRect{288, 0, 12, 32}));
    EXPECT_EQ(blocks.BlockArea(69), (ViewRect{288, 192, 12, 8}));
    EXPECT_EQ(blocks.CellSize(), 16);
    EXPECT_EQ(blocks.CellsPerSide(), 2);
    for (std::int32_t b = 0; b < blocks.BlockCount(); ++b) {
        EXPECT_TRUE(blocks.IsDue(b));
        EXPECT_EQ(blocks.Count(b), 0);
    }
    blocks.Sent(0, blocks.NextVersion(0), true);
    blocks.Sent(1, blocks.NextVersion(1), true);
    blocks.Sent(1, blocks.NextVersion(1), false);
    EXPECT_EQ(blocks.Count(0), 1);
    EXPECT_EQ(blocks.Count(1), 2);
    EXPECT_FALSE(blocks.IsDue(0));
    blocks.MarkStale(0);
    EXPECT_TRUE(blocks.IsDue(0));
    blocks.MarkCurrent(0);

    // A view move or a rebuild fits the same grid: the counts stay.
    blocks.Fit(300, 200, 32);
    EXPECT_EQ(blocks.Count(1), 2);

    // A table of another length changes nothing; once a table showed what the client holds,
    // entries that are not the count drop it to 0.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(blocks.BlockCount()), 0);
    EXPECT_FALSE(blocks.ApplyTable(table.data(), blocks.BlockCount() - 1));
    EXPECT_EQ(blocks.Count(0), 1);
    table[0] = 1;
    table[1] = 2;
    ASSERT_TRUE(blocks.ApplyTable(table.data(), blocks.BlockCount()));
    EXPECT_EQ(blocks.Count(1), 2);
    table[1] = 7;
    table[2] = 3;
    EXPECT_TRUE(blocks.ApplyTable(table.data(), blocks.BlockCount()));
    EXPECT_EQ(blocks.Count(0), 1);
    EXPECT_EQ(blocks.Count(1), 0);
    EXPECT_EQ(blocks.Count(2), 0);
    // A block sent again after its count dropped takes a new version, never the last one.
    EXPECT_EQ(blocks.NextVersion(1), 3);

    // Another grid: the client holds nothing of it.
    blocks.Fit(300, 200, 40);
    EXPECT_EQ(blocks.Count(0), 0);
    EXPECT_EQ(blocks.CellsPerSide(), 3);
}

// A table may have been written before what was sent since the last one arrived (the one right
// after a view request always is): a block sent since then keeps its count where what was sent
// will be drawn over what the entry says it holds. The next table is judged by the count alone.
TEST(FastBlocks, ATableIsJudgedByWhatWasSentSinceTheLastOne) {
    struct Case {
        const char* what;
        std::int32_t block;
        std::uint8_t entry;
        std::uint8_t count;
    };
    // Block 0: version 1, then after a table a rectangle over it, version 2. Block 1: version 1,
    // not sent since. Block 2: sent whole since the table, version 1.
    const Case cases[] = {
        {"the version the rectangle is drawn over", 0, 1, 2},
        {"the count", 0, 2, 2},
        {"nothing, under a rectangle", 0, 0, 0},
        {"another version, under a rectangle", 0, 5, 0},
        {"nothing, before the whole block came", 2, 0, 1},
        {"nothing, of a block not sent since", 1, 0, 0},
    };
    for (const Case& c : cases) {
        FastBlocks blocks;
        blocks.Fit(300, 200, 32);
        blocks.Sent(0, blocks.NextVersion(0), true);
        blocks.Sent(1, blocks.NextVersion(1), true);
        std::vector<std::uint8_t> held(static_cast<std::size_t>(blocks.BlockCount()), 0);
        held[0] = 1;
        held[1] = 1;
        ASSERT_TRUE(blocks.ApplyTable(held.data(), blocks.BlockCount()));
        blocks.Sent(0, blocks.NextVersion(0), false);
        blocks.Sent(2, blocks.NextVersion(2), true);
        std::vector<std::uint8_t> table(static_cast<std::size_t>(blocks.BlockCount()), 0);
        for (std::int32_t b = 0; b < blocks.BlockCount(); ++b) {
            table[static_cast<std::size_t>(b)] = blocks.Count(b);
        }
        table[static_cast<std::size_t>(c.block)] = c.entry;
        ASSERT_TRUE(blocks.ApplyTable(table.data(), blocks.BlockCount()));
        EXPECT_EQ(blocks.Count(c.block), c.count) << c.what;
        // One table closes the window: the same entry again is judged by the count.
        if (c.count != 0 && c.entry != c.count) {
            ASSERT_TRUE(blocks.ApplyTable(table.data(), blocks.BlockCount()));
            EXPECT_EQ(blocks.Count(c.block), 0) << c.what << ", in a second table";
        }
    }
}

TEST(FastBlocks, VersionsRunFrom1To255AndNeverTo0) {
    FastBlocks blocks;
    blocks.Fit(64, 64, 8);
    EXPECT_EQ(blocks.CellSize(), 8);
    EXPECT_EQ(blocks.CellsPerSide(), 1);
    for (int i = 0; i < 255; ++i) {
        blocks.Sent(0, blocks.NextVersion(0), false);
    }
    EXPECT_EQ(blocks.Count(0), 255);
    EXPECT_EQ(blocks.NextVersion(0), 1);
}

// What is kept of the client's blocks is bounded by the grid, whatever the view: for the largest
// desktop, in the block sizes of both picture formats, it stays within 48 MiB.
TEST(FastBlocks, TheLargestDesktopsCountsStayWithinTheirBound) {
    if (!test::kResidentMemoryTellsGrowth) {
        GTEST_SKIP() << "resident memory says nothing under AddressSanitizer";
    }
    for (const bool useJpeg : {false, true}) {
        const int blockSize =
            EffectiveBlockSize(kMaxBlockSize, useJpeg, kMaxDesktopSide, kMaxDesktopSide);
        ASSERT_GT(blockSize, 0);
        const long before = test::ResidentKiB(getpid());
        FastBlocks blocks;
        blocks.Fit(kMaxDesktopSide, kMaxDesktopSide, blockSize);
        const long grown = test::ResidentKiB(getpid()) - before;
        EXPECT_GT(blocks.BlockCount(), 0);
        EXPECT_LE(grown, 48 * 1024) << "blocks of " << blockSize;
    }
}

}  // namespace
}  // namespace tavrix::server
