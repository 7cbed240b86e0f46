
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "capture_geometry.h"
#include "image_encoders.h"

namespace tavrix::server {
namespace {

using platform::Colour;

constexpr Colour kWhite{255, 255, 255};
constexpr Colour kRed{0, 0, 255};

struct ClampCase {
    const char* name;
    ViewRect requested;
    ViewRect expected;
};

TEST(ClampView, BringsEveryRequestInsideTheDesktop) {
    const ClampCase cases[] = {
        {"inside", {10, 20, 320, 240}, {10, 20, 320, 240}},
        {"touching the bottom-right corner", {704, 528, 320, 240}, {704, 528, 320, 240}},
        {"wider and taller than the desktop", {100, 50, 2000, 1000}, {0, 0, 1024, 768}},
        {"past the right edge", {900, 0, 320, 240}, {704, 0, 320, 240}},
        {"past the bottom edge", {0, 700, 320, 240}, {0, 528, 320, 240}},
        {"negative place", {-50, -10, 320, 240}, {0, 0, 320, 240}},
        {"zero size", {10, 10, 0, 0}, {10, 10, 1, 1}},
        {"negative size", {10, 10, -5, INT_MIN}, {10, 10, 1, 1}},
        {"1 x 1 at the last pixel", {1023, 767, 1, 1}, {1023, 767, 1, 1}},
        {"place so large that adding the size overflows",
         {INT_MAX, INT_MAX, 320, 240},
         {704, 528, 320, 240}},
    };
    for (const ClampCase& c : cases) {
        EXPECT_EQ(ClampView(c.requested, 1024, 768), c.expected) << c.name;
    }
}

struct BlockSizeCase {
    int width;
    int height;
    int configured;
    bool useJpeg;
    int expected;
};

TEST(EffectiveBlockSize, FitsIndicesAndImagesIntoTheirFields) {
    const BlockSizeCase cases[] = {
        {1024, 768, 96, false, 96},
        {1280, 1024, 4, true, 5},   // 321 x 257 blocks at 4; 257 x 205 at 5
        {1920, 1080, 4, false, 6},  // 5 still gives 83,545 blocks
        {3840, 2160, 4, true, 12},
        {1280, 1024, 160, false, kMaxPngBlockSize},
        {1280, 1024, 160, true, 160},
        {640, 480, 0, false, 4},  // out of range: brought into 4..160 first
        {640, 480, 500, true, 160},
        {640, 480, 500, false, kMaxPngBlockSize},
    };
    for (const BlockSizeCase& c : cases) {
        EXPECT_EQ(EffectiveBlockSize(c.configured, c.useJpeg, c.width, c.height), c.expected)
            << c.width << "x" << c.height << " at " << c.configured
            << (c.useJpeg ? " JPEG" : " PNG");
    }
}

using CaptureStateTest = CaptureFixture;

TEST_F(CaptureStateTest, RebuildStartsEveryBlockDue) {
    desktop.Resize(1024, 768);
    settings.blockSize = 96;
    ASSERT_TRUE(capture.RebuildCapture());

    EXPECT_EQ(capture.Desktop(), (DesktopSize{1024, 768}));
    EXPECT_EQ(capture.Grid().cols, 11);
    EXPECT_EQ(capture.Grid().rows, 9);  // the ninth row lies wholly below the desktop
    EXPECT_EQ(capture.BlockCount(), 99);
    EXPECT_EQ(Versions(), std::vector<std::uint8_t>(99, 1));
    EXPECT_EQ(SentVersions(capture.Scheduler()), std::vector<std::uint8_t>(99, 0));
    EXPECT_EQ(capture.ViewCopy(), std::vector<std::uint8_t>(320 * 240 * 3, 0));
    EXPECT_EQ(capture.ViewStride(), 960);
    EXPECT_EQ(capture.BlockMessageCapacity(),
              sizeof(BlockUpdateHeader) + static_cast<std::size_t>(BlockImageCapacity(96)));
    EXPECT_LE(BlockImageCapacity(96), 65535);
}

TEST_F(CaptureStateTest, RebuildKeepsTheGridWithinSixteenBitIndices) {
    const BlockSizeCase cases[] = {
        {1280, 1024, 4, true, 5},
        {1280, 1024, 160, false, kMaxPngBlockSize},
        {1280, 1024, 160, true, 160},
    };
    for (const BlockSizeCase& c : cases) {
        desktop.Resize(c.width, c.height);
        settings.blockSize = c.configured;
        settings.useJpeg = c.useJpeg ? 1 : 0;
        ASSERT_TRUE(capture.RebuildCapture());
        EXPECT_EQ(capture.BlockSize(), c.expected);
        EXPECT_LE(capture.BlockCount(), kMaxBlockCount);
    }
}

TEST_F(CaptureStateTest, FrameTakesTheRequestClampedWithItsSequence) {
    RequestView(-20, 100, 400, 0, 0xBEEF);
    capture.CaptureFrame();
    EXPECT_FALSE(capture.PendingView().has_value());
    EXPECT_TRUE(capture.CaptureReady());
    EXPECT_EQ(capture.FrameNumber(), 0);
    EXPECT_EQ(capture.ViewSequence(), 0xBEEF);
    EXPECT_EQ(capture.View(), (ViewRect{0, 100, 320, 1}));
    EXPECT_EQ(capture.ViewCopy().size(), 320u * 3);
}

TEST_F(CaptureStateTest, NothingIsCapturedWhileNoClientIsSignedIn) {
    desktop.Fill(0, 0, 320, 240, kWhite);
    ASSERT_TRUE(capture.RebuildCapture());
    signedIn = false;
    RequestView(0, 0, 100, 100);
    capture.CaptureFrame();
    capture.CaptureFrame();
    EXPECT_EQ(capture.FrameNumber(), -1);
    EXPECT_FALSE(capture.PendingView().has_value());
    EXPECT_FALSE(capture.CaptureReady());
    EXPECT_EQ(capture.View().width, 320);  // the request was dropped, not taken
    const std::vector<std::uint8_t>& copy = capture.ViewCopy();
    EXPECT_EQ(std::count(copy.begin(), copy.end(), 0), static_cast<long>(copy.size()));
    EXPECT_TRUE(sent.empty());
}

TEST_F(CaptureStateTest, FailingSourceBuildsNothingAndIsTriedAgain) {
    CaptureSession sourceless{settings, nullptr, nullptr, this};
    EXPECT_FALSE(sourceless.RebuildCapture());
    EXPECT_EQ(sourceless.BlockCount(), 0);

    desktop.Fill(0, 0, 320, 240, kWhite);
    desktop.SetFailing(true);
    RequestView(0, 0, 320, 240);
    capture.CaptureFrame();  // the scheduler pass runs over an empty grid
    EXPECT_EQ(capture.BlockCount(), 0);
    EXPECT_FALSE(capture.CaptureReady());
    EXPECT_TRUE(sent.empty());

    desktop.SetFailing(false);
    capture.CaptureFrame();
    EXPECT_TRUE(capture.CaptureReady());
    EXPECT_EQ(capture.BlockCount(), 11 * 8);
    EXPECT_EQ(sent.size(), 10u * 8);  // the blocks that show part of the view
}

TEST_F(CaptureStateTest, FailedCopyInAFrameChangesNothing) {
    RequestView(0, 0, 320, 240);
    capture.CaptureFrame();
    desktop.Fill(0, 0, 320, 240, kWhite);
    desktop.SetFailing(true);
    capture.CaptureFrame();
    EXPECT_EQ(Versions(), std::vector<std::uint8_t>(capture.BlockCount(), 1));
}

// A copy that fails (the desktop shrank between its measuring and the copy, or was out of reach
// for a moment) leads to a rebuild on the next frame, which sends the whole view again as it is
// then: the view never stays frozen at its last picture.
TEST_F(CaptureStateTest, FailedCopyLeadsToARebuild) {
    RequestView(0, 0, 320, 240);
    capture.CaptureFrame();
    const std::size_t wholeView = sent.size();
    desktop.SetFailing(true);
    capture.CaptureFrame();
    EXPECT_FALSE(capture.CaptureReady());

    desktop.Fill(0, 0, 320, 240, kWhite);
    desktop.SetFailing(false);
    sent.clear();
    capture.CaptureFrame();
    EXPECT_TRUE(capture.CaptureReady());
    ASSERT_EQ(sent.size(), wholeView);
    for (const SentBlock& block : sent) {
        const Cut cut = CutOf(block.header.index);
        EXPECT_EQ(block.header.version, 1);
        EXPECT_EQ(WrongPixels(block, cut.left, cut.top, cut.width, cut.height), 0);
    }
    EXPECT_TRUE(replies.empty());  // the grid is the one the client knows
}

// Whatever rebuilds the capture, the first frame after it converts and compares the whole view,
// even where the desktop still shows what the last grab held: the surface and the view copy are
// then what a full copy of the desktop gives.
TEST_F(CaptureStateTest, FirstFrameAfterARebuildTakesTheWholeView) {
    struct Case {
        const char* name;
        std::function<void()> rebuild;
    };
    const Case cases[] = {
        {"the view moves", [this] { RequestView(50, 60, 200, 100); }},
        {"a copy fails",
         [this] {
             desktop.SetFailing(true);
             capture.CaptureFrame();
             desktop.SetFailing(false);
         }},
        {"the control window rebuilds", [this] { ASSERT_TRUE(capture.RebuildCapture()); }},
        {"the desktop changes size", [this] { desktop.Resize(300, 200); }},
    };
    // One colour everywhere: every grab of the view's size is the same.
    desktop.Fill(0, 0, desktop.Width(), desktop.Height(), kWhite);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestView(10, 20, 200, 100);
        capture.CaptureFrame();
        capture.CaptureFrame();
        c.rebuild();
        capture.CaptureFrame();
        ASSERT_TRUE(capture.CaptureReady());

        const ViewRect view = capture.View();
        const std::int32_t stride = capture.ViewStride();
        std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * view.height);
        ASSERT_TRUE(desktop.Copy(view.x, view.y, view.width, view.height, surface.data(), stride));
        EXPECT_EQ(capture.ViewSurface(), surface);
        const auto rowBytes = static_cast<std::size_t>(view.width) * 3;
        std::vector<std::uint8_t> packed;
        for (int r = 0; r < view.height; ++r) {
            const auto row = surface.begin() + static_cast<std::ptrdiff_t>(r) * stride;
            packed.insert(packed.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
        }
        EXPECT_EQ(capture.ViewCopy(), packed);
    }
}

void ExpectReply(const ServerReply& reply, int blockSize, int width, int height,
                 std::int32_t useJpeg) {
    EXPECT_EQ(reply.blockSize, blockSize);
    EXPECT_EQ(reply.desktopWidth, width);
    EXPECT_EQ(reply.desktopHeight, height);
    EXPECT_EQ(reply.useJpeg, useJpeg);
}

// The reply at sign-in names the desktop as it is then, not as the control window measured it,
// and the grid is built for that size; a change before the first frame is announced by that
// frame, ahead of its blocks.
TEST_F(CaptureStateTest, SignInReplyNamesTheDesktopAsItIsThen) {
    ASSERT_TRUE(capture.RebuildCapture());
    desktop.Resize(200, 100);
    RequestView(0, 0, 240, 268);
    ExpectReply(signInReply, 32, 200, 100, settings.useJpeg);
    EXPECT_EQ(capture.BlockCount(), BlockGrid::For(200, 100, 32).Count());

    desktop.Resize(300, 200);
    capture.CaptureFrame();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].blocksBefore, 0u);
    ExpectReply(replies[0].reply, 32, 300, 200, settings.useJpeg);
    ASSERT_EQ(capture.BlockCount(), BlockGrid::For(300, 200, 32).Count());
    EXPECT_FALSE(sent.empty());
}

// The desktop changes size under a signed-in client (xrandr, a monitor plugged in or out): the
// next frame builds the grid for the new size and tells the client of it before any block of
// it, once. The blocks then show the whole view, placed from the desktop's top-left corner,
// where the client's view starts after a reply.
TEST_F(CaptureStateTest, DesktopThatChangesSizeGetsANewGridAnnouncedBeforeItsBlocks) {
    struct Case {
        const char* name;
        int width;
        int height;
        int configuredBlockSize;
        int blockSize;
        ViewRect view;
    };
    const Case cases[] = {
        {"larger", 500, 400, 32, 32, {0, 0, 200, 150}},
        {"smaller", 250, 180, 32, 32, {0, 0, 200, 150}},
        {"smaller than the view", 150, 100, 32, 32, {0, 0, 150, 100}},
        {"narrower, as tall", 210, 240, 32, 32, {0, 0, 200, 150}},
        // So large that the configured size gives more blocks than 16-bit indices can name.
        {"larger, with a larger block size", 1920, 1080, 4, 6, {0, 0, 200, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.blockSize = c.configuredBlockSize;
        desktop.Resize(320, 240);
        PaintPattern(desktop);
        RequestView(40, 30, 200, 150, 9);
        capture.CaptureFrame();
        EXPECT_TRUE(replies.empty());  // the client knows the grid from its sign-in
        sent.clear();

        desktop.Resize(c.width, c.height);
        PaintPattern(desktop);
        // The scheduler's pass may start past the view's blocks; the next one starts at 0.
        capture.CaptureFrame();
        capture.CaptureFrame();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].blocksBefore, 0u);
        ExpectReply(replies[0].reply, c.blockSize, c.width, c.height, settings.useJpeg);
        EXPECT_EQ(capture.BlockCount(), BlockGrid::For(c.width, c.height, c.blockSize).Count());
        EXPECT_EQ(capture.View(), c.view);
        long area = 0;
        for (const SentBlock& block : sent) {
            const Cut cut = CutOf(block.header.index);
            EXPECT_LT(block.header.index, capture.BlockCount());
            EXPECT_EQ(block.header.sequence, 9);
            EXPECT_EQ(WrongPixels(block, cut.left, cut.top, cut.width, cut.height), 0)
                << block.header.index;
            area += static_cast<long>(cut.width) * cut.height;
        }
        EXPECT_EQ(area, static_cast<long>(c.view.width) * c.view.height);
        replies.clear();
        sent.clear();
    }
}

// Stored row r counts as desktop line viewY + r: the view's top line is in the top grid row
// of the view's blocks although it is the last row in memory.
TEST_F(CaptureStateTest, ChangedPixelBumpsTheBlockOfItsStoredRow) {
    struct Case {
        int x;
        int line;  // desktop line, 0 at the top
        std::int32_t block;
    };
    const Case cases[] = {
        {10, 0, 2 * 4 + 0},     // top line: stored row 239, grid row 2
        {10, 239, 0},           // bottom line: stored row 0, grid row 0
        {319, 120, 1 * 4 + 3},  // stored row 119
        {100, 143, 1 * 4 + 1},  // stored row 96, the first of grid row 1
        {100, 144, 0 * 4 + 1},  // stored row 95, the last of grid row 0
    };
    settings.blockSize = 96;
    RequestView(0, 0, 320, 240);
    capture.CaptureFrame();  // sends every block, so all can be bumped
    ASSERT_EQ(capture.Grid().cols, 4);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> before = Versions();
        desktop.SetPixel(c.x, c.line, kRed);
        capture.CaptureFrame();
        before[static_cast<std::size_t>(c.block)] += 1;
        EXPECT_EQ(Versions(), before) << c.x << "," << c.line;
    }
}

TEST_F(CaptureStateTest, BlockIsBumpedOncePerFrameAndWrapsPast255) {
    RequestView(0, 0, 320, 240);
    capture.CaptureFrame();
    desktop.Fill(0, 208, 32, 32, kWhite);  // every pixel of block 0, at the view's bottom left
    capture.CaptureFrame();
    EXPECT_EQ(Versions()[0], 2);
    desktop.Fill(0, 208, 32, 32, kRed);
    capture.CaptureFrame();
    EXPECT_EQ(Versions()[0], 3);

    // A change in every frame takes the block up to 255.
    for (int frame = 0; Versions()[0] != 255 && frame < 300; ++frame) {
        const auto shade = static_cast<std::uint8_t>(frame % 2 + 1);
        desktop.SetPixel(3, 236, Colour{shade, shade, shade});
        capture.CaptureFrame();
    }
    ASSERT_EQ(Versions()[0], 255);
    desktop.SetPixel(3, 236, kWhite);
    capture.CaptureFrame();
    EXPECT_EQ(Versions()[0], 1);
}

TEST_F(CaptureStateTest, BlockWaitingToBeSentIsNotBumped) {
    settings.resendInterval = 60000;
    RequestView(0, 0, 320, 240);
    capture.CaptureFrame();
    // The client reports block 0 missing, and it cannot go again for a minute.
    std::vector<std::uint8_t> table = Versions();
    table[0] = 0;
    capture.VerifyBlocks(table.data(), capture.BlockCount());
    ASSERT_EQ(SentVersions(capture.Scheduler())[0], 0);
    desktop.SetPixel(3, 239, kWhite);
    capture.CaptureFrame();
    EXPECT_EQ(Versions()[0], 1);
    // The view copy has the new pixel all the same: stored row 0, column 3.
    EXPECT_EQ(capture.ViewCopy()[3 * 3], 255);
}

// The comparison by runs of bytes gives what comparing every pixel gives: the same view copy and
// the same versions, over frames of scattered changes on a view that is not aligned to blocks.
TEST_F(CaptureStateTest, MatchesComparingEveryPixel) {
    platform::MemoryCapture& screen = desktop;
    screen.Resize(200, 150);
    settings.blockSize = 16;
    settings.maxBlocksPerFrame = 7;  // some blocks stay unsent, so they must not bump
    settings.resendInterval = 0;
    RequestView(13, 7, 150, 120);
    capture.CaptureFrame();
    const ViewRect view = capture.View();
    const std::int32_t stride = capture.ViewStride();
    const int blockSize = capture.BlockSize();
    const int cols = capture.Grid().cols;
    const auto rowBytes = static_cast<std::size_t>(view.width) * 3;
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * view.height);

    std::mt19937 random(1234);
    const auto below = [&random](int n) { return static_cast<int>(random() % n); };
    for (int frame = 0; frame < 40; ++frame) {
        for (int paint = below(6); paint > 0; --paint) {
            const Colour colour{static_cast<std::uint8_t>(below(3) * 100),
                                static_cast<std::uint8_t>(below(2) * 200), 0};
            screen.Fill(below(200), below(150), 1 + below(20), 1 + below(20), colour);
        }
        // The literal step on copies of the state.
        std::vector<std::uint8_t> copy = capture.ViewCopy();
        std::vector<BlockState> blocks = capture.Scheduler().Blocks();
        const std::int64_t frameNumber = capture.FrameNumber() + 1;
        ASSERT_TRUE(screen.Copy(view.x, view.y, view.width, view.height, surface.data(), stride));
        for (int r = 0; r < view.height; ++r) {
            for (int c = 0; c < view.width; ++c) {
                const std::uint8_t* now = surface.data() + r * stride + c * 3;
                std::uint8_t* before = copy.data() + r * rowBytes + c * 3;
                if (std::memcmp(now, before, 3) == 0) {
                    continue;
                }
                std::memcpy(before, now, 3);
                BlockState& block = blocks[static_cast<std::size_t>(
                    ((view.y + r) / blockSize) * cols + (view.x + c) / blockSize)];
                if (block.sentVersion != 0 && block.bumpFrame != frameNumber) {
                    block.currentVersion =
                        block.currentVersion == 255 ? 1 : block.currentVersion + 1;
                    block.bumpFrame = frameNumber;
                }
            }
        }
        std::vector<std::uint8_t> versions;
        for (const BlockState& block : blocks) {
            versions.push_back(block.currentVersion);
        }
        capture.CaptureFrame();
        ASSERT_EQ(capture.ViewCopy(), copy) << "frame " << frame;
        ASSERT_EQ(Versions(), versions) << "frame " << frame;
    }
}

// A desktop gone for good is not looked at again: the signed-in client is dropped with the reason,
// cut to what a drop message carries, and nothing is grabbed or sent.
TEST_F(CaptureStateTest, ADesktopGoneForGoodDropsTheClientWithTheReason) {
    struct Case {
        std::string why;
        std::string told;
    };
    const Case cases[] = {
        {"The shared screen is gone (it closed): nothing is captured.",
         "The shared screen is gone (it closed): nothing is captured."},
        {std::string(kMaxDropTextLength + 40, 'x'), std::string(kMaxDropTextLength, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told.substr(0, 20));
        signedIn = true;
        drops.clear();
        RequestView(0, 0, 64, 64);
        capture.CaptureFrame();
        ASSERT_FALSE(sent.empty());
        sent.clear();
        const std::size_t replyCount = replies.size();
        const int copies = desktop.Copies();
        desktop.SetGone(c.why);
        desktop.Fill(0, 0, 64, 64, platform::Colour{9, 9, 9});
        capture.CaptureFrame();
        EXPECT_EQ(drops, std::vector<std::string>{c.told});
        EXPECT_EQ(desktop.Copies(), copies);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(replies.size(), replyCount);
        // Nobody is signed in any more: the steps that follow do nothing either.
        capture.CaptureFrame();
        EXPECT_EQ(drops.size(), 1u);
        desktop.SetGone("");
    }
}

}  // namespace
}  // namespace tavrix::server
