
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "capture_fixture.h"
#include "capture_geometry.h"
#include "image_encoders.h"

namespace tavrix::server {
namespace {

using platform::Colour;

void PaintNoise(platform::MemoryCapture& screen, unsigned seed) {
    std::mt19937 random(seed);
    for (int y = 0; y < screen.Height(); ++y) {
        for (int x = 0; x < screen.Width(); ++x) {
            const auto value = static_cast<std::uint32_t>(random());
            screen.SetPixel(
                x, y,
                Colour{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16)});
        }
    }
}

// A grid of 88 blocks, as a 320 x 240 desktop has in blocks of 32.
constexpr std::int32_t kBlocks = 11 * 8;
// The tick at which the client was sent every block, and one after its resend interval.
constexpr std::uint32_t kHeldAt = 1000;
constexpr std::uint32_t kLater = kHeldAt + 51;

// Where a scheduler's passes send: blocks that show nothing of the view are refused, and every
// other one is recorded with its version and, where a budget is given, counted as `blockBytes`
// handed to the link.
class RecordingSink : public BlockSink {
public:
    bool SinkBusy() const override { return busy; }
    bool SendBlock(std::int32_t b, std::uint8_t version) override {
        if (std::find(outsideView.begin(), outsideView.end(), b) != outsideView.end()) {
            return false;
        }
        sent.push_back(b);
        versions.push_back(version);
        if (budget != nullptr) {
            budget->CountSent(blockBytes);
        }
        return true;
    }

    bool busy = false;
    std::vector<std::int32_t> outsideView;
    std::vector<std::int32_t> sent;
    std::vector<std::uint8_t> versions;
    LinkBudget* budget = nullptr;
    std::size_t blockBytes = 0;
};

// The blocks from `first` to `last`, in order.
std::vector<std::int32_t> BlocksFrom(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> blocks;
    for (std::int32_t b = first; b <= last; ++b) {
        blocks.push_back(b);
    }
    return blocks;
}

class BlockSchedulerTest : public CaptureFixture {
protected:
    // A scheduler over `count` blocks whose every block the client was sent at tick `heldAt`,
    // then reported the listed ones missing. The cursor is at the end of the grid, where the
    // pass that sent them left it.
    BlockScheduler Holding(std::int32_t count, const std::vector<std::int32_t>& missing,
                           std::uint32_t heldAt = kHeldAt) {
        BlockScheduler scheduler{settings};
        scheduler.Restart(count, heldAt);
        RecordingSink all;
        scheduler.RunPass(heldAt, all);
        EXPECT_EQ(all.sent.size(), static_cast<std::size_t>(count));
        ReportMissing(scheduler, missing);
        return scheduler;
    }

    // The client's version table with the listed blocks missing.
    static void ReportMissing(BlockScheduler& scheduler, const std::vector<std::int32_t>& missing) {
        std::vector<std::uint8_t> table = CurrentVersions(scheduler);
        for (std::int32_t b : missing) {
            table[static_cast<std::size_t>(b)] = 0;
        }
        EXPECT_TRUE(scheduler.VerifyBlocks(table.data(), scheduler.BlockCount()));
    }

    RecordingSink sink;
};

TEST_F(BlockSchedulerTest, BudgetAndCursorServeDueBlocksRoundRobin) {
    BlockScheduler scheduler = Holding(kBlocks, {0, 3, 4, 7, 9});
    settings.maxBlocksPerFrame = 1;

    struct Pass {
        std::vector<std::int32_t> sent;
        std::int32_t cursorAfter;
    };
    const Pass passes[] = {{{0, 3}, 4}, {{4, 7}, 8}, {{9}, 88}};
    for (const Pass& pass : passes) {
        sink.sent.clear();
        scheduler.RunPass(kLater, sink);
        EXPECT_EQ(sink.sent, pass.sent);
        EXPECT_EQ(scheduler.Cursor(), pass.cursorAfter);
    }
    // The next pass starts from block 0 again.
    ReportMissing(scheduler, {0});
    sink.sent.clear();
    scheduler.RunPass(kLater + 51, sink);
    EXPECT_EQ(sink.sent, std::vector<std::int32_t>{0});
}

TEST_F(BlockSchedulerTest, PassFromTheLastBlockDoesNotGoRoundTheGrid) {
    // A pass with no budget to spare leaves the cursor after the one block it sends.
    BlockScheduler scheduler = Holding(kBlocks, {kBlocks - 2});
    settings.maxBlocksPerFrame = 0;
    scheduler.RunPass(kLater, sink);
    ASSERT_EQ(scheduler.Cursor(), kBlocks - 1);
    settings.maxBlocksPerFrame = 4096;
    ReportMissing(scheduler, {0});
    sink.sent.clear();
    scheduler.RunPass(kLater, sink);
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_EQ(scheduler.Cursor(), kBlocks);
    scheduler.RunPass(kLater, sink);
    EXPECT_EQ(sink.sent, std::vector<std::int32_t>{0});

    // A rebuild for a smaller grid keeps a cursor beyond it: the next pass starts at block 0.
    BlockScheduler large = Holding(200, {199});
    settings.maxBlocksPerFrame = 0;
    large.RunPass(kLater, sink);
    ASSERT_EQ(large.Cursor(), 200);
    large.Restart(kBlocks, kLater);
    sink.sent.clear();
    large.RunPass(kLater, sink);
    EXPECT_EQ(sink.sent, std::vector<std::int32_t>{0});
}

TEST_F(BlockSchedulerTest, DueTestHonoursTheResendIntervalAcrossTheWrap) {
    struct Case {
        const char* name;
        std::uint32_t sentAt;
        std::uint32_t now;
        bool due;
    };
    const Case cases[] = {
        {"in the same tick", 1000, 1000, false},
        {"at the end of the interval", 1000, 1050, false},
        {"just after the interval", 1000, 1051, true},
        {"before the wrap, checked before it", 0xFFFFFFF0u, 0xFFFFFFFFu, false},
        {"before the wrap, checked at the end of the interval", 0xFFFFFFF0u, 0x22u, false},
        {"before the wrap, checked after it", 0xFFFFFFF0u, 0x23u, true},
        {"more than half a turn of the clock ago", 1000, 1050u + 0x80000001u, true},
        {"a whole turn ago, plus the interval", 1000, 1051u, true},
    };
    settings.resendInterval = 50;
    for (const Case& c : cases) {
        // Sent in version 1 at sentAt, changed since.
        BlockScheduler scheduler = Holding(1, {}, c.sentAt);
        scheduler.Bump(0, 1);
        ASSERT_EQ(scheduler.Blocks()[0].currentVersion, 2);
        EXPECT_EQ(scheduler.IsBlockDue(0, c.now), c.due) << c.name;
    }
    // The client has it.
    BlockScheduler scheduler = Holding(1, {}, 1000);
    EXPECT_FALSE(scheduler.IsBlockDue(0, 100000));
    EXPECT_FALSE(scheduler.IsBlockDue(0, 1051));
}

// A block sent at some tick waits for its resend interval, then goes with its new version; the
// same across the wrap of the clock and after the clock has gone more than half round.
TEST_F(BlockSchedulerTest, ChangedBlockWaitsForItsResendInterval) {
    constexpr std::uint32_t kInterval = 10000;
    const std::uint32_t starts[] = {
        1000,
        0xFFFFFFFFu - 2000u,  // the clock wraps while the block waits
    };
    settings.resendInterval = kInterval;
    for (const std::uint32_t start : starts) {
        SCOPED_TRACE(start);
        BlockScheduler scheduler = Holding(kBlocks, {0}, start - kInterval - 1);
        sink.sent.clear();
        scheduler.RunPass(start, sink);
        ASSERT_EQ(sink.sent, std::vector<std::int32_t>{0});

        scheduler.Bump(0, 1);  // changed right after sending
        sink.sent.clear();
        scheduler.RunPass(start, sink);
        EXPECT_TRUE(sink.sent.empty());

        scheduler.RunPass(start + 2 * kInterval, sink);
        ASSERT_EQ(sink.sent, std::vector<std::int32_t>{0});
        EXPECT_EQ(sink.versions.back(), 2);

        // Unchanged for more than half a turn of the clock, then changed: it goes at once.
        scheduler.Bump(0, 2);
        sink.sent.clear();
        scheduler.RunPass(start + 2 * kInterval + 0x80000000u + 2 * kInterval, sink);
        EXPECT_EQ(sink.sent, std::vector<std::int32_t>{0});
        EXPECT_EQ(sink.versions.back(), 3);
    }
}

TEST_F(BlockSchedulerTest, HeldWhileTheSendQueueHoldsBytes) {
    BlockScheduler scheduler = Holding(kBlocks, {2, 5});
    sink.busy = true;
    scheduler.RunPass(kLater, sink);
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_EQ(scheduler.Cursor(), 2);
    EXPECT_EQ(scheduler.Blocks()[2].sentVersion, 0);  // still due

    sink.busy = false;
    scheduler.RunPass(kLater, sink);
    EXPECT_EQ(sink.sent, (std::vector<std::int32_t>{2, 5}));
}

// The session holds its pass while the link's send queue holds bytes.
TEST_F(BlockSchedulerTest, SessionHoldsItsPassWhileTheLinkQueueHoldsBytes) {
    RequestView(0, 0, 320, 240);
    pendingBytes = 100;
    capture.CaptureFrame();
    EXPECT_TRUE(sent.empty());

    pendingBytes = 0;
    capture.RunBlockScheduler();
    EXPECT_EQ(sent.size(), 10u * 8);
}

// Under the link rule a pass sends due blocks while the budget has room, the one that crosses
// its line included, whatever the count rule and the write buffer say; the blocks it holds back
// go first once the link has drained.
TEST_F(BlockSchedulerTest, LinkRuleSendsWhileTheBudgetHasRoomAndGoesOnWhereItStopped) {
    BlockScheduler scheduler{settings};
    scheduler.Restart(kBlocks, kHeldAt);
    settings.maxBlocksPerFrame = 1;
    sink.busy = true;
    LinkBudget budget;
    sink.budget = &budget;
    sink.blockBytes = 10000;
    LinkLimit limit{budget};

    // A new link: 64 KiB go at once, seven blocks of 10000 bytes.
    budget.StartStep(kLater, 0, settings.frameInterval);
    scheduler.RunPass(kLater, sink, limit);
    EXPECT_EQ(sink.sent, BlocksFrom(0, 6));
    EXPECT_EQ(scheduler.Cursor(), 7);

    // Nothing drained: nothing more goes, and block 7 is still due.
    sink.sent.clear();
    budget.StartStep(kLater + 25, 70000, settings.frameInterval);
    scheduler.RunPass(kLater + 25, sink, limit);
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_EQ(scheduler.Cursor(), 7);
    EXPECT_TRUE(scheduler.IsBlockDue(7, kLater + 25));

    // All of it drained: the pass goes on from block 7, with a budget at least as large.
    budget.StartStep(kLater + 50, 0, settings.frameInterval);
    scheduler.RunPass(kLater + 50, sink, limit);
    ASSERT_GE(sink.sent.size(), 7u);
    EXPECT_EQ(sink.sent, BlocksFrom(7, 7 + static_cast<std::int32_t>(sink.sent.size()) - 1));
}

// The session paces by block count until told otherwise; under the link rule it reads what
// waits for the client from the link and counts what it sends into its budget.
TEST_F(BlockSchedulerTest, SessionUnderTheLinkRuleSendsAsTheLinkDrains) {
    EXPECT_EQ(capture.CurrentPacing(), Pacing::BlockCount);
    capture.SetPacing(Pacing::Link);
    settings.maxBlocksPerFrame = 1;
    pendingBytes = 100;  // would hold every block under the count rule

    // The whole view of small pictures goes in the first step.
    PaintPattern(desktop);
    RequestView(0, 0, 320, 240);
    capture.CaptureFrame();
    EXPECT_EQ(sent.size(), 10u * 8);
    EXPECT_FALSE(capture.HasFrameWork());

    // A peer that holds more than any line gets nothing, however much changed.
    PaintNoise(desktop, 3);
    sent.clear();
    queuedBytes = LinkBudget::kMaxQueuedBytes;
    capture.CaptureFrame();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(capture.HasFrameWork());

    // Once it has read, every changed block goes, each once, over the next steps.
    queuedBytes = 0;
    for (int step = 0; step < 20 && capture.HasFrameWork(); ++step) {
        platform::ShiftTickCount(static_cast<std::uint32_t>((step + 1) * settings.frameInterval));
        capture.RunBlockScheduler();
    }
    EXPECT_FALSE(capture.HasFrameWork());
    std::vector<std::int32_t> indexes;
    for (const SentBlock& block : sent) {
        indexes.push_back(block.header.index);
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end());
    EXPECT_EQ(indexes.size(), 10u * 8);
}

// The cut of a block at the view's edges, decoded and compared with the desktop pixel by pixel.
TEST_F(BlockSchedulerTest, SendBlockCutsWhatTheViewShowsOfTheBlock) {
    struct Case {
        const char* name;
        ViewRect view;
        std::int32_t block;
        bool sends;
        int width;
        int height;
    };
    // Block size 32 on 320 x 240: 11 columns.
    const Case cases[] = {
        {"view x = 5: column 0 loses 5 pixels", {5, 0, 100, 64}, 0, true, 27, 32},
        {"view x = 32: column 0 shows nothing", {32, 0, 100, 64}, 0, false, 0, 0},
        {"last column: what remains inside the view", {0, 0, 100, 64}, 3, true, 4, 32},
        {"view y = 10: row 0 loses 10 stored rows", {0, 10, 100, 64}, 0, true, 32, 22},
        {"view y = 10: row 2 keeps 10 stored rows", {0, 10, 100, 64}, 22, true, 32, 10},
        {"view y = 10: row 3 lies above the view", {0, 10, 100, 64}, 33, false, 0, 0},
        {"both edges at once", {37, 45, 50, 40}, 1 * 11 + 1, true, 27, 19},
    };
    PaintPattern(desktop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestView(c.view.x, c.view.y, c.view.width, c.view.height, 77);
        capture.CaptureFrame();
        sent.clear();
        ASSERT_EQ(capture.SendBlock(c.block), c.sends);
        if (!c.sends) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const Cut cut = CutOf(c.block);
        EXPECT_EQ(cut.width, c.width);
        EXPECT_EQ(cut.height, c.height);
        EXPECT_EQ(WrongPixels(sent[0], cut.left, cut.top, c.width, c.height), 0);
        EXPECT_EQ(sent[0].header.index, c.block);
        EXPECT_EQ(sent[0].header.sequence, 77);
    }
}

TEST_F(BlockSchedulerTest, BlockOutsideTheViewStaysDueWithoutCounting) {
    BlockScheduler scheduler = Holding(kBlocks, {0, 1, 2, 3});
    settings.maxBlocksPerFrame = 1;
    sink.outsideView = {0};
    scheduler.RunPass(kLater, sink);
    EXPECT_EQ(sink.sent, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(scheduler.Cursor(), 3);
    EXPECT_EQ(scheduler.Blocks()[0].sentVersion, 0);
}

// One frame sends the whole view, each block once, and together the blocks show every pixel of
// the view exactly where the desktop has it.
TEST_F(BlockSchedulerTest, FirstFrameDeliversTheWholeViewExactly) {
    PaintPattern(desktop);
    RequestView(5, 3, 300, 200, 0x1234);
    capture.CaptureFrame();
    ASSERT_FALSE(sent.empty());
    long area = 0;
    std::vector<bool> seen(static_cast<std::size_t>(capture.BlockCount()), false);
    for (const SentBlock& block : sent) {
        const Cut cut = CutOf(block.header.index);
        EXPECT_FALSE(seen[block.header.index]) << block.header.index;
        seen[block.header.index] = true;
        EXPECT_EQ(block.header.version, 1);
        EXPECT_EQ(block.header.reserved, 0);
        EXPECT_EQ(block.header.sequence, 0x1234);
        EXPECT_EQ(block.header.imageLength, block.image.size());
        EXPECT_EQ(block.payloadLength, 8 + static_cast<std::int32_t>(block.image.size()));
        EXPECT_EQ(WrongPixels(block, cut.left, cut.top, cut.width, cut.height), 0)
            << block.header.index;
        area += static_cast<long>(cut.width) * cut.height;
    }
    EXPECT_EQ(area, 300L * 200L);
    EXPECT_TRUE(otherTypes.empty());
}

// Block messages hold a whole image at every block size, even of pixels that do not compress.
TEST_F(BlockSchedulerTest, EveryBlockSizeDeliversWholeImages) {
    struct Case {
        int blockSize;
        bool useJpeg;
    };
    const Case cases[] = {{4, false}, {5, false}, {31, false}, {96, false}, {147, false},
                          {4, true},  {17, true}, {96, true},  {160, true}};
    PaintNoise(desktop, 99);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << (c.useJpeg ? " JPEG" : " PNG"));
        settings.blockSize = c.blockSize;
        settings.useJpeg = c.useJpeg ? 1 : 0;
        sent.clear();
        RequestView(0, 0, 160, 160);
        // A rebuild keeps the cursor where the last pass left it: the second pass sends what
        // the first did not reach.
        capture.CaptureFrame();
        capture.CaptureFrame();
        ASSERT_EQ(capture.BlockSize(), c.blockSize);
        const int perSide = (160 + c.blockSize - 1) / c.blockSize;
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(perSide * perSide));
        for (const SentBlock& block : sent) {
            ASSERT_EQ(block.header.imageLength, block.image.size());
            const Cut cut = CutOf(block.header.index);
            if (c.useJpeg) {
                // A whole JPEG: start and end of image markers.
                ASSERT_GE(block.image.size(), 4u);
                EXPECT_EQ(block.image[0], 0xFF);
                EXPECT_EQ(block.image[1], 0xD8);
                EXPECT_EQ(block.image[block.image.size() - 2], 0xFF);
                EXPECT_EQ(block.image[block.image.size() - 1], 0xD9);
            } else {
                ASSERT_EQ(WrongPixels(block, cut.left, cut.top, cut.width, cut.height), 0);
            }
        }
    }
}

TEST_F(BlockSchedulerTest, VerifyBlocksMarksWhatTheClientLacks) {
    // Every block held in version 1, block 3 in version 8.
    const auto held = [this] {
        BlockScheduler scheduler = Holding(kBlocks, {});
        for (std::int64_t frame = 1; frame <= 7; ++frame) {
            scheduler.Bump(3, frame);
        }
        RecordingSink all;
        scheduler.RunPass(kLater, all);
        EXPECT_EQ(all.sent, std::vector<std::int32_t>{3});
        return scheduler;
    };
    const std::vector<std::uint8_t> versions = CurrentVersions(held());
    ASSERT_EQ(versions[3], 8);
    ASSERT_EQ(SentVersions(held()), versions);

    struct Case {
        const char* name;
        std::int32_t block;  // the entry changed in the client's table, -1 for none
        std::uint8_t reported;
        std::int32_t length;
        bool marked;
    };
    const Case cases[] = {
        {"every version echoed", -1, 0, kBlocks, false},
        {"a block reported missing", 5, 0, kBlocks, true},
        {"an older version reported", 3, 7, kBlocks, true},
        {"a table of another length", 5, 0, kBlocks - 1, false},
    };
    for (const Case& c : cases) {
        BlockScheduler scheduler = held();
        std::vector<std::uint8_t> table = versions;
        if (c.block >= 0) {
            table[static_cast<std::size_t>(c.block)] = c.reported;
        }
        EXPECT_EQ(scheduler.VerifyBlocks(table.data(), c.length), c.length == kBlocks) << c.name;
        std::vector<std::uint8_t> expected = versions;
        if (c.marked) {
            expected[static_cast<std::size_t>(c.block)] = 0;
        }
        EXPECT_EQ(SentVersions(scheduler), expected) << c.name;
    }

    // A block reported missing goes again with its unchanged version once it may.
    BlockScheduler scheduler = held();
    std::vector<std::uint8_t> table = versions;
    table[3] = 0;
    scheduler.VerifyBlocks(table.data(), kBlocks);
    scheduler.RunPass(kLater + 51, sink);
    ASSERT_EQ(sink.sent, std::vector<std::int32_t>{3});
    EXPECT_EQ(sink.versions, std::vector<std::uint8_t>{8});

    // The session ignores a table while nothing is built.
    ASSERT_TRUE(capture.RebuildCapture());
    ASSERT_EQ(capture.BlockCount(), kBlocks);
    capture.FreeCapture();
    capture.VerifyBlocks(table.data(), kBlocks);
    EXPECT_EQ(capture.BlockCount(), 0);
}

}  // namespace
}  // namespace tavrix::server
