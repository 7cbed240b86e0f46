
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

class BlockSchedulerTest : public CaptureFixture {
protected:
    // Block b may go out now, with its current version.
    void MakeDue(std::int32_t b) {
        const auto i = static_cast<std::size_t>(b);
        state.sentVersion[i] = 0;
        state.nextSendTick[i] = platform::GetTickCount() - 1;
    }
};

TEST_F(BlockSchedulerTest, BudgetAndCursorServeDueBlocksRoundRobin) {
    settings.maxBlocksPerFrame = 1;
    BuildView(0, 0, 320, 240);
    ASSERT_EQ(capture.BlockCount(), 11 * 8);
    OnlyDue({0, 3, 4, 7, 9});
    state.schedulerCursor = 0;

    struct Pass {
        std::vector<std::int32_t> sent;
        std::int32_t cursorAfter;
    };
    const Pass passes[] = {{{0, 3}, 4}, {{4, 7}, 8}, {{9}, 88}};
    for (const Pass& pass : passes) {
        sent.clear();
        capture.RunBlockScheduler();
        EXPECT_EQ(SentIndices(), pass.sent);
        EXPECT_EQ(state.schedulerCursor, pass.cursorAfter);
    }
    // The next pass starts from block 0 again.
    MakeDue(0);
    sent.clear();
    capture.RunBlockScheduler();
    EXPECT_EQ(SentIndices(), std::vector<std::int32_t>{0});
}

TEST_F(BlockSchedulerTest, PassFromTheLastBlockDoesNotGoRoundTheGrid) {
    BuildView(0, 0, 320, 240);
    OnlyDue({0});
    state.schedulerCursor = capture.BlockCount() - 1;
    capture.RunBlockScheduler();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(state.schedulerCursor, capture.BlockCount());
    capture.RunBlockScheduler();
    EXPECT_EQ(SentIndices(), std::vector<std::int32_t>{0});

    state.schedulerCursor = 5000;  // beyond a smaller grid after a rebuild
    MakeDue(1);
    sent.clear();
    capture.RunBlockScheduler();
    EXPECT_EQ(SentIndices(), std::vector<std::int32_t>{1});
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
    BuildView(0, 0, 320, 240);
    settings.resendInterval = 50;
    state.currentVersion[0] = 2;
    state.sentVersion[0] = 1;
    for (const Case& c : cases) {
        state.nextSendTick[0] = c.sentAt + 50;
        EXPECT_EQ(capture.IsBlockDue(0, c.now), c.due) << c.name;
    }
    state.sentVersion[0] = 2;  // the client has it
    state.nextSendTick[0] = 0;
    EXPECT_FALSE(capture.IsBlockDue(0, 100000));
}

// A block sent at some tick waits for its resend interval, then goes with its new version; the
// same across the wrap of the clock and after the clock has gone more than half round.
TEST_F(BlockSchedulerTest, ChangedBlockWaitsForItsResendInterval) {
    constexpr std::uint32_t kInterval = 10000;  // far longer than a pass on a slow machine
    const std::uint32_t clock = platform::GetTickCount();
    const std::uint32_t offsets[] = {
        0,
        0xFFFFFFFFu - 2000u - clock,  // the clock wraps while the block waits
    };
    for (const std::uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        platform::ShiftTickCount(offset);
        settings.resendInterval = kInterval;
        BuildView(0, 0, 320, 240);
        OnlyDue({0});
        capture.RunBlockScheduler();
        ASSERT_EQ(SentIndices(), std::vector<std::int32_t>{0});

        state.currentVersion[0] = 2;  // changed right after sending
        sent.clear();
        capture.RunBlockScheduler();
        EXPECT_TRUE(sent.empty());

        platform::ShiftTickCount(offset + 2 * kInterval);
        capture.RunBlockScheduler();
        ASSERT_EQ(SentIndices(), std::vector<std::int32_t>{0});
        EXPECT_EQ(sent[0].header.version, 2);

        // Unchanged for more than half a turn of the clock, then changed: it goes at once.
        state.currentVersion[0] = 3;
        platform::ShiftTickCount(offset + 2 * kInterval + 0x80000000u + 2 * kInterval);
        sent.clear();
        capture.RunBlockScheduler();
        EXPECT_EQ(SentIndices(), std::vector<std::int32_t>{0});
        sent.clear();
    }
}

TEST_F(BlockSchedulerTest, HeldWhileTheSendQueueHoldsBytes) {
    BuildView(0, 0, 320, 240);
    OnlyDue({2, 5});
    state.schedulerCursor = 0;
    pendingBytes = 100;
    capture.RunBlockScheduler();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(state.schedulerCursor, 2);
    EXPECT_EQ(state.sentVersion[2], 0);  // still due

    pendingBytes = 0;
    capture.RunBlockScheduler();
    EXPECT_EQ(SentIndices(), (std::vector<std::int32_t>{2, 5}));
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
    settings.maxBlocksPerFrame = 1;
    BuildView(32, 0, 100, 64);
    OnlyDue({0, 1, 2, 3});
    state.schedulerCursor = 0;
    capture.RunBlockScheduler();
    EXPECT_EQ(SentIndices(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(state.schedulerCursor, 3);
    EXPECT_EQ(state.sentVersion[0], 0);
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
        state.schedulerCursor = 0;  // a rebuild keeps the cursor where the last pass left it
        RequestView(0, 0, 160, 160);
        capture.CaptureFrame();
        ASSERT_EQ(state.blockSize, c.blockSize);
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
    BuildView(0, 0, 320, 240);
    const std::int32_t count = capture.BlockCount();
    state.currentVersion[3] = 8;
    state.sentVersion = state.currentVersion;
    const std::vector<std::uint8_t> held = state.currentVersion;

    struct Case {
        const char* name;
        std::int32_t block;  // the entry changed in the client's table, -1 for none
        std::uint8_t reported;
        std::int32_t length;
        bool marked;
    };
    const Case cases[] = {
        {"every version echoed", -1, 0, count, false},
        {"a block reported missing", 5, 0, count, true},
        {"an older version reported", 3, 7, count, true},
        {"a table of another length", 5, 0, count - 1, false},
    };
    for (const Case& c : cases) {
        state.sentVersion = held;
        std::vector<std::uint8_t> table = held;
        if (c.block >= 0) {
            table[static_cast<std::size_t>(c.block)] = c.reported;
        }
        capture.VerifyBlocks(table.data(), c.length);
        std::vector<std::uint8_t> expected = held;
        if (c.marked) {
            expected[static_cast<std::size_t>(c.block)] = 0;
        }
        EXPECT_EQ(state.sentVersion, expected) << c.name;
    }

    // A block reported missing goes again with its unchanged version once it may.
    state.sentVersion = held;
    std::vector<std::uint8_t> table = held;
    table[3] = 0;
    capture.VerifyBlocks(table.data(), count);
    state.nextSendTick[3] = platform::GetTickCount() - 1;
    capture.RunBlockScheduler();
    ASSERT_EQ(SentIndices(), std::vector<std::int32_t>{3});
    EXPECT_EQ(sent[0].header.version, 8);

    capture.FreeCapture();
    capture.VerifyBlocks(table.data(), count);  // nothing built: ignored
    EXPECT_EQ(capture.BlockCount(), 0);
}

}  // namespace
}  // namespace tavrix::server
