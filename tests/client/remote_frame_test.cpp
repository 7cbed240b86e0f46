#include "remote_frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "client_fixture.h"
#include "encoded_images.h"
#include "fake_server.h"
#include "view_state.h"
#include "wire_protocol.h"

namespace tavrix::client::test {
namespace {

constexpr std::uint16_t kSequence = 8;

// The pixel of the frame at a stored row and column.
Pixel FramePixel(const RemoteFrame& remoteFrame, int row, int col) {
    const std::uint8_t* pixel =
        remoteFrame.pixels.data() +
        (static_cast<std::size_t>(row) * remoteFrame.width + col) * kBytesPerPixel;
    return Pixel{pixel[0], pixel[1], pixel[2]};
}

// How many frame pixels are not black.
int PaintedPixels(const RemoteFrame& remoteFrame) {
    int painted = 0;
    for (int row = 0; row < remoteFrame.height; ++row) {
        for (int col = 0; col < remoteFrame.width; ++col) {
            painted += FramePixel(remoteFrame, row, col) == Pixel{0, 0, 0} ? 0 : 1;
        }
    }
    return painted;
}

// The image lies in the frame with its row 0 at stored row y and its column 0 at column x,
// and nothing else is painted.
void ExpectImageAt(const RemoteFrame& remoteFrame, const TestImage& image, int x, int y) {
    for (int row = 0; row < image.height; ++row) {
        for (int col = 0; col < image.width; ++col) {
            ASSERT_EQ(FramePixel(remoteFrame, y + row, x + col), image.At(row, col))
                << "image row " << row << ", column " << col;
        }
    }
    EXPECT_EQ(PaintedPixels(remoteFrame), image.width * image.height);
}

// A landscape view of a 1024 × 768 desktop in blocks of 32 (33 × 25 blocks), shown in a window,
// at the current sequence.
class RemoteFrameTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        remoteFrame.window = &frameWindow;
        viewState.blockSize = 32;
        viewState.desktopWidth = 1024;
        viewState.desktopHeight = 768;
        viewState.sequence = kSequence;
        remoteView.CreateFrame();
    }

    void Apply(std::uint16_t index, std::uint8_t version, const TestImage& image,
               std::uint16_t sequence = kSequence) {
        remoteView.ApplyBlockUpdate(BlockUpdatePayload(index, version, sequence, EncodePng(image)));
    }
};

TEST_F(RemoteFrameTest, GridFollowsTheDesktop) {
    struct Case {
        int width, height, blockSize, cols, rows;
    };
    const Case cases[] = {
        {1024, 768, 32, 33, 25}, {640, 480, 32, 21, 16}, {1024, 768, 96, 11, 9},
        {1280, 1024, 160, 9, 7}, {1, 1, 4, 1, 1},
    };
    for (const Case& c : cases) {
        viewState.desktopWidth = c.width;
        viewState.desktopHeight = c.height;
        viewState.blockSize = c.blockSize;
        remoteFrame.previewMode = true;
        remoteView.CreateFrame();
        EXPECT_EQ(remoteFrame.cols, c.cols);
        EXPECT_EQ(remoteFrame.rows, c.rows);
        EXPECT_EQ(remoteFrame.versions, std::vector<std::uint8_t>(c.cols * c.rows, 0));
        EXPECT_FALSE(remoteFrame.previewMode);
    }
    EXPECT_EQ(remoteFrame.width, 320);
    EXPECT_EQ(remoteFrame.height, 188);
    EXPECT_EQ(remoteFrame.pixels.size(), 320u * 188u * 3u);
}

TEST_F(RemoteFrameTest, FrameWithoutBlockSizeHasNoGrid) {
    viewState.blockSize = 0;
    remoteView.CreateFrame();
    EXPECT_TRUE(remoteFrame.versions.empty());
    Apply(0, 1, PatternImage(32, 32));
    EXPECT_EQ(PaintedPixels(remoteFrame), 0);
}

// Where a block lands: the view at (viewX, viewY), the block's index and its image's size.
struct PlacementCase {
    const char* name;
    int viewX, viewY;
    std::uint16_t index;
    int width, height;
    bool drawn;
    int x, y;  // where it is drawn
};

TEST_F(RemoteFrameTest, BlocksLandWhereTheyLieInTheView) {
    const PlacementCase cases[] = {
        {"bottom-left block", 0, 0, 0, 32, 32, true, 0, 0},
        {"column 2 of row 1", 0, 0, 1 * 33 + 2, 32, 32, true, 64, 32},
        {"view moved by whole blocks", 64, 96, 4 * 33 + 3, 32, 32, true, 32, 32},
        {"left edge part, view x = 5", 5, 0, 0, 27, 32, true, 0, 0},
        {"whole block reaching past the left edge", 5, 0, 0, 32, 32, false, 0, 0},
        {"bottom edge part, view y = 5", 0, 5, 33, 32, 27, true, 0, 27},
        {"part at both edges", 5, 5, 0, 27, 27, true, 0, 0},
        {"right edge exactly at the viewport", 0, 0, 9, 32, 32, true, 288, 0},
        {"right edge one past the viewport", 0, 0, 9, 33, 32, false, 0, 0},
        {"block starting at the right edge", 0, 0, 10, 1, 32, false, 0, 0},
        {"top edge at the viewport", 0, 0, 5 * 33, 32, 28, true, 0, 160},
        {"top edge one past the viewport", 0, 0, 5 * 33, 32, 29, false, 0, 0},
        {"view left of a narrow desktop", -20, 0, 0, 32, 32, true, 20, 0},
        {"view far left of the desktop", INT_MIN, 0, 0, 32, 32, false, 0, 0},
        {"view far right of the desktop", INT_MAX, 0, 32, 32, 32, false, 0, 0},
        {"image far larger than a block", 0, 0, 0, 400, 200, false, 0, 0},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        remoteView.CreateFrame();
        viewState.viewX = c.viewX;
        viewState.viewY = c.viewY;
        const TestImage image = PatternImage(c.width, c.height);
        Apply(c.index, 7, image);
        if (c.drawn) {
            ExpectImageAt(remoteFrame, image, c.x, c.y);
            EXPECT_EQ(remoteFrame.versions[c.index], 7);
            EXPECT_TRUE(remoteFrame.dirty);
        } else {
            EXPECT_EQ(PaintedPixels(remoteFrame), 0);
            EXPECT_EQ(remoteFrame.versions[c.index], 0);
        }
        remoteFrame.dirty = false;
    }
}

TEST_F(RemoteFrameTest, BlockThatDoesNotFitKeepsItsVersion) {
    Apply(0, 3, PatternImage(32, 32));
    viewState.viewX = 5;
    Apply(0, 4, PatternImage(32, 32));
    EXPECT_EQ(remoteFrame.versions[0], 3);
}

TEST_F(RemoteFrameTest, StaleSequenceClearsTheVersionAndDrawsNothing) {
    Apply(40, 5, PatternImage(32, 32));
    const std::vector<std::uint8_t> painted = remoteFrame.pixels;
    remoteFrame.dirty = false;
    Apply(40, 6, FlatImage(32, 32, {1, 2, 3}), kSequence - 1);
    EXPECT_EQ(remoteFrame.versions[40], 0);
    EXPECT_EQ(remoteFrame.pixels, painted);
    EXPECT_FALSE(remoteFrame.dirty);
    // Also in preview mode.
    Apply(41, 5, PatternImage(32, 32));
    remoteFrame.previewMode = true;
    Apply(41, 6, PatternImage(32, 32), kSequence + 1);
    EXPECT_EQ(remoteFrame.versions[41], 0);
}

TEST_F(RemoteFrameTest, IndexOutsideTheGridIsIgnored) {
    for (const std::uint16_t index : {std::uint16_t{33 * 25}, std::uint16_t{65535}}) {
        Apply(index, 1, PatternImage(32, 32));
        Apply(index, 1, PatternImage(32, 32), kSequence + 1);
    }
    EXPECT_EQ(remoteFrame.versions, std::vector<std::uint8_t>(825, 0));
    EXPECT_EQ(PaintedPixels(remoteFrame), 0);
    EXPECT_FALSE(remoteFrame.dirty);
}

TEST_F(RemoteFrameTest, UndecodableImageIsDropped) {
    remoteView.ApplyBlockUpdate(BlockUpdatePayload(0, 1, kSequence, {1, 2, 3, 4}));
    viewState.useJpeg = 1;  // a PNG read as JPEG
    Apply(0, 1, PatternImage(32, 32));
    EXPECT_EQ(remoteFrame.versions[0], 0);
    EXPECT_FALSE(remoteFrame.dirty);
}

TEST_F(RemoteFrameTest, JpegBlocksAreDecodedAsJpeg) {
    viewState.useJpeg = 1;
    const Pixel colour{200, 100, 50};
    remoteView.ApplyBlockUpdate(
        BlockUpdatePayload(34, 2, kSequence, EncodeJpeg(FlatImage(32, 32, colour))));
    ASSERT_EQ(remoteFrame.versions[34], 2);
    for (const auto& [row, col] : {std::pair{32, 32}, std::pair{63, 63}, std::pair{40, 50}}) {
        const Pixel pixel = FramePixel(remoteFrame, row, col);
        EXPECT_NEAR(pixel.blue, colour.blue, 4);
        EXPECT_NEAR(pixel.green, colour.green, 4);
        EXPECT_NEAR(pixel.red, colour.red, 4);
    }
    EXPECT_EQ(PaintedPixels(remoteFrame), 32 * 32);
}

TEST_F(RemoteFrameTest, AlphaIsDropped) {
    const TestImage image = PatternImage(32, 32, 4);
    Apply(0, 1, image);
    ExpectImageAt(remoteFrame, image, 0, 0);
}

TEST_F(RemoteFrameTest, NothingIsDrawnWithoutAWindow) {
    remoteFrame.window = nullptr;
    remoteView.CreateFrame();
    EXPECT_TRUE(remoteFrame.pixels.empty());
    Apply(0, 1, PatternImage(32, 32));
    EXPECT_EQ(remoteFrame.versions[0], 0);
    // A window that has closed since the frame was built.
    remoteFrame.window = &frameWindow;
    remoteView.CreateFrame();
    remoteFrame.window = nullptr;
    Apply(0, 1, PatternImage(32, 32));
    EXPECT_EQ(remoteFrame.versions[0], 0);
    EXPECT_EQ(PaintedPixels(remoteFrame), 0);
}

TEST_F(RemoteFrameTest, PreviewFillsTheFrameAndStopsBlocks) {
    Apply(0, 4, FlatImage(32, 32, {9, 9, 9}));
    // As high as an upright view, so higher than this wide frame: the rest is cut off.
    const TestImage preview = PatternImage(320, 268);
    remoteView.ApplyScreenPreview(PreviewPayload(EncodePng(preview)));
    EXPECT_TRUE(remoteFrame.previewMode);
    EXPECT_TRUE(remoteFrame.dirty);
    EXPECT_EQ(frameWindow.changed, 2);  // the block, then the preview
    for (int row = 0; row < 188; ++row) {
        for (int col = 0; col < 320; ++col) {
            ASSERT_EQ(FramePixel(remoteFrame, row, col), preview.At(row, col));
        }
    }
    // Blocks of the current view wait until the preview is left; versions stay.
    remoteFrame.dirty = false;
    Apply(1, 4, FlatImage(32, 32, {9, 9, 9}));
    EXPECT_EQ(remoteFrame.versions[0], 4);
    EXPECT_EQ(remoteFrame.versions[1], 0);
    EXPECT_FALSE(remoteFrame.dirty);
    EXPECT_EQ(frameWindow.changed, 2);
}

TEST_F(RemoteFrameTest, SmallPreviewCoversOnlyTheFirstRowsAndColumns) {
    const TestImage preview = PatternImage(100, 50);
    remoteView.ApplyScreenPreview(PreviewPayload(EncodePng(preview)));
    EXPECT_TRUE(remoteFrame.previewMode);
    ExpectImageAt(remoteFrame, preview, 0, 0);
}

TEST_F(RemoteFrameTest, UndecodablePreviewChangesNothing) {
    remoteView.ApplyScreenPreview(PreviewPayload({0x89, 'P', 'N', 'G'}));
    EXPECT_FALSE(remoteFrame.previewMode);
    EXPECT_FALSE(remoteFrame.dirty);
    // Without a window the preview mode is still entered.
    remoteFrame.window = nullptr;
    remoteView.CreateFrame();
    remoteView.ApplyScreenPreview(PreviewPayload(EncodePng(PatternImage(20, 20))));
    EXPECT_TRUE(remoteFrame.previewMode);
}

TEST_F(RemoteFrameTest, PresentCopiesOnlyAChangedFrame) {
    remoteView.PresentFrame();
    EXPECT_EQ(frameWindow.shown, 0);
    Apply(0, 1, PatternImage(32, 32));
    Apply(1, 1, PatternImage(32, 32));
    // Each change tells the window, which decides when to present.
    EXPECT_EQ(frameWindow.changed, 2);
    EXPECT_EQ(frameWindow.shown, 0);
    remoteView.PresentFrame();
    remoteView.PresentFrame();
    EXPECT_EQ(frameWindow.shown, 1);
    EXPECT_FALSE(remoteFrame.dirty);
}

TEST_F(RemoteFrameTest, VerifyTableGoesToTheServerOnlyWhileConnected) {
    remoteView.SendVerifyBlocks(
        connection);  // not connected: nothing, and no crash without a socket
    FakeServer server{connection};
    ASSERT_TRUE(server.SignIn(160, 1280, 1024));
    ASSERT_EQ(remoteFrame.versions.size(), 63u);
    viewState.sequence = kSequence;
    Apply(0, 200, PatternImage(160, 160));
    Apply(9 + 1, 17, PatternImage(160, 28));
    remoteView.SendVerifyBlocks(connection);
    WireMessage message;
    ASSERT_TRUE(server.Read(message));
    EXPECT_EQ(message.type, PTYPE_VERIFYBLOCKS);
    std::vector<std::uint8_t> expected(63, 0);
    expected[0] = 200;
    expected[10] = 17;
    EXPECT_EQ(message.payload, expected);
    // Preview mode does not stop it.
    remoteFrame.previewMode = true;
    remoteView.SendVerifyBlocks(connection);
    ASSERT_TRUE(server.Read(message));
    EXPECT_EQ(message.payload, expected);
}

}  // namespace
}  // namespace tavrix::client::test
