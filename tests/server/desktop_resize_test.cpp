// The desktop changes size under the server (xrandr, a monitor plugged in or out): the client
// must be told of every new size before it gets blocks of the new grid, and its version table of
// the new length must count. First with the server's own code over a desktop in memory, then
// with the real program on an X screen that RandR resizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "capture_geometry.h"
#include "capture_session.h"
#include "client_connection.h"
#include "event_loop.h"
#include "literal_preview.h"
#include "loopback.h"
#include "memory_capture.h"
#include "peer_inbox.h"
#include "png_decode.h"
#include "request_recorder.h"
#include "server_parts.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "wire_protocol.h"
#include "x11_painter.h"
#include "xvfb_display.h"

namespace tavrix::server {
namespace {

using test::PeerMessage;
using test::RawPeer;

constexpr int kBlockSize = 96;
constexpr int kWaitMs = 20000;
// The handheld's view, as it signs in: at the desktop's top-left corner.
constexpr ViewRect kView{0, 0, 240, 268};

// Colour of the desktop pixel (x, y) as 0xRRGGBB.
using Picture = std::function<std::uint32_t(int x, int y)>;

int ColsFor(int desktopWidth) {
    return BlockGrid::For(desktopWidth, 1, kBlockSize).cols;
}

// The blocks of a grid with `cols` columns that show part of the view.
std::set<int> BlocksOfView(const ViewRect& view, int cols) {
    std::set<int> blocks;
    for (int row = view.y / kBlockSize; row <= (view.y + view.height - 1) / kBlockSize; ++row) {
        for (int col = view.x / kBlockSize; col <= (view.x + view.width - 1) / kBlockSize; ++col) {
            blocks.insert(row * cols + col);
        }
    }
    return blocks;
}

bool IsBlock(const PeerMessage& message) {
    return message.type == PTYPE_BLOCKUPDATE && message.payload.size() >= sizeof(BlockUpdateHeader);
}

// The indices of the block messages among the messages.
std::set<int> Indices(const std::vector<PeerMessage>& messages) {
    std::set<int> indices;
    for (const PeerMessage& message : messages) {
        if (IsBlock(message)) {
            indices.insert(ReadRecord<BlockUpdateHeader>(message.payload.data()).index);
        }
    }
    return indices;
}

bool HoldsAll(const std::set<int>& have, const std::set<int>& wanted) {
    return std::includes(have.begin(), have.end(), wanted.begin(), wanted.end());
}

void ExpectReply(const PeerMessage& message, int width, int height) {
    ASSERT_EQ(message.type, PTYPE_SERVERREPLY);
    ASSERT_EQ(message.payload.size(), sizeof(ServerReply));
    const auto reply = ReadRecord<ServerReply>(message.payload.data());
    EXPECT_EQ(reply.blockSize, kBlockSize);
    EXPECT_EQ(reply.desktopWidth, width);
    EXPECT_EQ(reply.desktopHeight, height);
    EXPECT_EQ(reply.useJpeg, 0);
}

// Checks that a block message of a grid with `cols` columns holds the part of the view the
// block covers, every pixel as the picture has it (image rows are stored rows: bottom line
// first).
void ExpectBlockShows(const PeerMessage& message, int cols, const ViewRect& view,
                      std::uint16_t sequence, const Picture& picture) {
    ASSERT_TRUE(IsBlock(message));
    const auto header = ReadRecord<BlockUpdateHeader>(message.payload.data());
    SCOPED_TRACE("block " + std::to_string(header.index));
    EXPECT_EQ(header.sequence, sequence);
    test::RgbImage image;
    ASSERT_TRUE(
        test::DecodeRgbPng(message.payload.data() + sizeof(header), header.imageLength, image));
    const int left = (header.index % cols) * kBlockSize - view.x;
    const int top = (header.index / cols) * kBlockSize - view.y;
    const int firstCol = std::max(left, 0);
    const int firstRow = std::max(top, 0);
    ASSERT_EQ(image.width, std::min(left + kBlockSize, view.width) - firstCol);
    ASSERT_EQ(image.height, std::min(top + kBlockSize, view.height) - firstRow);
    for (int i = 0; i < image.height; ++i) {
        const int line = view.y + view.height - 1 - (firstRow + i);
        for (int j = 0; j < image.width; ++j) {
            const std::uint8_t* pixel = &image.pixels[(i * image.width + j) * 3];
            const std::uint32_t got = (pixel[2] << 16) | (pixel[1] << 8) | pixel[0];
            ASSERT_EQ(got, picture(view.x + firstCol + j, line)) << "at " << i << "," << j;
        }
    }
}

std::vector<std::uint8_t> ViewMessage(const ViewRect& view, std::uint16_t sequence) {
    std::vector<std::uint8_t> payload(sizeof(ViewRequest));
    WriteRecord(ViewRequest{view.x, view.y, view.width, view.height, sequence, 0}, payload.data());
    return test::MessageBytes(PTYPE_CLIENTSETTINGS, payload);
}

// A version table that holds no block: the client asks for every block again.
std::vector<std::uint8_t> EmptyVersionTable(std::int64_t blocks) {
    return test::MessageBytes(PTYPE_VERIFYBLOCKS,
                              std::vector<std::uint8_t>(static_cast<std::size_t>(blocks), 0));
}

// The server's connection code on a loopback port and its frame step over a desktop in memory,
// with frames run by the test. The capture state starts as the control window leaves it when it
// opens: built for a 1024 x 768 desktop.
class DesktopResizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.settings.magic = SETTINGS_MAGIC;
        server.settings.blockSize = kBlockSize;
        server.settings.useJpeg = 0;
        server.settings.maxBlocksPerFrame = 4096;
        std::strcpy(server.settings.password, "secret");
        ASSERT_TRUE(server.capture.RebuildCapture());
        server.connection.ListenIfIdle(0);
        ASSERT_GT(server.connection.ListeningPort(), 0);
    }

    // Signs in with the view and returns the server's reply.
    PeerMessage SignIn(const ViewRect& view, std::uint16_t sequence) {
        EXPECT_TRUE(peer.Connect(server.connection.ListeningPort()));
        EXPECT_TRUE(peer.Write(test::InitializationMessage(
            "secret", ViewRequest{view.x, view.y, view.width, view.height, sequence, 0})));
        PeerMessage reply;
        EXPECT_TRUE(inbox.Next(reply, kWaitMs));
        return reply;
    }

    // Runs frame steps, as the server's tick does, and collects what they send until `enough`
    // holds for it or the deadline passes.
    std::vector<PeerMessage> FramesUntil(
        const std::function<bool(const std::vector<PeerMessage>&)>& enough) {
        std::vector<PeerMessage> messages;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!enough(messages) && std::chrono::steady_clock::now() < deadline) {
            server.capture.CaptureFrame();
            PeerMessage message;
            while (inbox.Next(message, 10)) {
                messages.push_back(message);
            }
        }
        return messages;
    }

    std::vector<PeerMessage> FramesUntilBlocks(const std::set<int>& wanted) {
        return FramesUntil([&](const std::vector<PeerMessage>& messages) {
            return HoldsAll(Indices(messages), wanted);
        });
    }

    Picture DesktopPicture() const {
        return [this](int x, int y) {
            const platform::Colour colour = desktop.Pixel(x, y);
            return static_cast<std::uint32_t>((colour.red << 16) | (colour.green << 8) |
                                              colour.blue);
        };
    }

    platform::MemoryCapture desktop{1024, 768};
    ServerParts<> server{desktop};
    RawPeer peer;
    test::PeerInbox inbox{peer};
};

TEST_F(DesktopResizeTest, TheClientIsToldOfEveryNewSizeBeforeBlocksOfItsGrid) {
    // The case from the field: the X screen became 800 x 600 before the client signed in.
    desktop.Resize(800, 600);
    PaintPattern(desktop);
    ExpectReply(SignIn(kView, 3), 800, 600);
    const std::set<int> firstView = BlocksOfView(kView, ColsFor(800));
    const std::vector<PeerMessage> first = FramesUntilBlocks(firstView);
    EXPECT_EQ(Indices(first), firstView);
    for (const PeerMessage& block : first) {
        ExpectBlockShows(block, ColsFor(800), kView, 3, DesktopPicture());
    }

    // The client scrolls away from the corner; then the desktop grows, and shrinks.
    const ViewRect scrolled{500, 300, 240, 268};
    ASSERT_TRUE(peer.Write(ViewMessage(scrolled, 4)));
    const std::set<int> scrolledView = BlocksOfView(scrolled, ColsFor(800));
    ASSERT_TRUE(HoldsAll(Indices(FramesUntilBlocks(scrolledView)), scrolledView));
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{1024, 768}, Size{640, 480}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        desktop.Resize(size.width, size.height);
        PaintPattern(desktop);
        const int cols = ColsFor(size.width);
        // After the reply the client's view is at the top-left corner, and so is the server's.
        const std::set<int> wanted = BlocksOfView(kView, cols);
        const std::vector<PeerMessage> messages =
            FramesUntil([&](const std::vector<PeerMessage>& got) {
                return !got.empty() && HoldsAll(Indices(got), wanted);
            });
        ASSERT_FALSE(messages.empty());
        ExpectReply(messages[0], size.width, size.height);
        const std::vector<PeerMessage> blocks(messages.begin() + 1, messages.end());
        EXPECT_EQ(Indices(blocks), wanted);
        for (const PeerMessage& block : blocks) {
            ExpectBlockShows(block, cols, kView, 4, DesktopPicture());
        }

        // A version table of the new grid's length is honoured: what it lacks comes again.
        const BlockGrid grid = BlockGrid::For(size.width, size.height, kBlockSize);
        ASSERT_TRUE(peer.Write(EmptyVersionTable(grid.Count())));
        const std::vector<PeerMessage> again = FramesUntilBlocks(wanted);
        EXPECT_EQ(Indices(again), wanted);
        EXPECT_TRUE(std::all_of(again.begin(), again.end(), IsBlock));
    }
}

// The real program on an X screen of 1024 x 768 that xrandr resizes.
class DesktopResizeProgramTest : public ::testing::Test {
protected:
    explicit DesktopResizeProgramTest(int frameInterval = 10) : frameInterval_(frameInterval) {}

    void SetUp() override {
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        port = test::WriteServerSettings(folder.Path(), "open sesame",
                                         [this](ServerSettings& settings) {
                                             settings.blockSize = kBlockSize;
                                             settings.frameInterval = frameInterval_;
                                             settings.maxBlocksPerFrame = 4096;
                                         });
        ASSERT_TRUE(server.Start(display.Name()));
    }

    void TearDown() override { EXPECT_TRUE(server.Terminate()) << server.Log(); }

    // Reads messages until the blocks of `wanted` have all come; returns the blocks, and the
    // messages before the first block in `before`.
    std::vector<PeerMessage> ReadBlocks(const std::set<int>& wanted,
                                        std::vector<PeerMessage>* before = nullptr) {
        std::vector<PeerMessage> blocks;
        while (!HoldsAll(Indices(blocks), wanted)) {
            PeerMessage message;
            if (!test::ReadMessage(peer, message, kWaitMs)) {
                ADD_FAILURE() << "no further message";
                break;
            }
            if (IsBlock(message)) {
                blocks.push_back(message);
            } else if (before != nullptr && blocks.empty()) {
                before->push_back(message);
            }
        }
        return blocks;
    }

    const int frameInterval_;
    test::XvfbDisplay display{1024, 768};
    test::TempFolder folder;
    test::ServerProgram server{folder.Path()};
    RawPeer peer;
    int port = 0;
};

TEST_F(DesktopResizeProgramTest, TheServerFollowsTheXScreenThroughRandR) {
    // Once it listens, the program has measured the screen at 1024 x 768.
    ASSERT_TRUE(test::RunEventsUntil([&] { return peer.Connect(port); }, kWaitMs));
    ASSERT_TRUE(display.Resize(800, 600));
    ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, 800, 600, test::AsymmetricPattern));
    ASSERT_TRUE(peer.Write(test::InitializationMessage(
        "open sesame", ViewRequest{kView.x, kView.y, kView.width, kView.height, 3, 0})));
    PeerMessage reply;
    ASSERT_TRUE(test::ReadMessage(peer, reply, kWaitMs));
    ExpectReply(reply, 800, 600);
    const std::set<int> firstView = BlocksOfView(kView, ColsFor(800));
    for (const PeerMessage& block : ReadBlocks(firstView)) {
        ExpectBlockShows(block, ColsFor(800), kView, 3, test::AsymmetricPattern);
    }

    // The screen grows back while the client looks: a new reply, then blocks of the new grid
    // only. Blocks that were on their way when the screen changed may come before the reply.
    ASSERT_TRUE(display.Resize(1024, 768));
    PeerMessage message;
    do {
        ASSERT_TRUE(test::ReadMessage(peer, message, kWaitMs));
    } while (IsBlock(message));
    ExpectReply(message, 1024, 768);
    const std::set<int> wanted = BlocksOfView(kView, ColsFor(1024));
    std::vector<PeerMessage> beforeBlocks;
    for (const PeerMessage& block : ReadBlocks(wanted, &beforeBlocks)) {
        EXPECT_EQ(wanted.count(ReadRecord<BlockUpdateHeader>(block.payload.data()).index), 1u);
    }
    EXPECT_TRUE(beforeBlocks.empty());

    // The client's version table of the new length is honoured.
    ASSERT_TRUE(peer.Write(EmptyVersionTable(BlockGrid::For(1024, 768, kBlockSize).Count())));
    EXPECT_EQ(Indices(ReadBlocks(wanted)), wanted);
}

// The longest frame interval, so that a preview asked for right after a resize mostly comes
// before the frame step has seen the new size.
class DesktopResizeSlowFramesProgramTest : public DesktopResizeProgramTest {
protected:
    DesktopResizeSlowFramesProgramTest() : DesktopResizeProgramTest(1000) {}
};

// Previews asked for the moment xrandr returns, as the screen shrinks and grows: each comes after
// the reply that names the new size, and shows the whole new screen at the view's size.
TEST_F(DesktopResizeSlowFramesProgramTest, APreviewRightAfterEachResizeIsOfTheNewSize) {
    ASSERT_TRUE(test::RunEventsUntil([&] { return peer.Connect(port); }, kWaitMs));
    ASSERT_TRUE(peer.Write(test::InitializationMessage(
        "open sesame", ViewRequest{kView.x, kView.y, kView.width, kView.height, 3, 0})));
    PeerMessage reply;
    ASSERT_TRUE(test::ReadMessage(peer, reply, kWaitMs));
    ExpectReply(reply, 1024, 768);
    // The view is taken once its blocks come.
    ReadBlocks(BlocksOfView(kView, ColsFor(1024)));
    struct Size {
        int width;
        int height;
    };
    for (const Size size :
         {Size{800, 600}, Size{1024, 768}, Size{640, 480}, Size{1000, 700}, Size{1024, 768}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        ASSERT_TRUE(display.Resize(size.width, size.height));
        ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, size.width, size.height,
                                    test::AsymmetricPattern));
        ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, {})));
        // Blocks come between; the last reply before the preview names the grid it was made in.
        PeerMessage message;
        PeerMessage lastReply = reply;
        do {
            ASSERT_TRUE(test::ReadMessage(peer, message, kWaitMs)) << server.Log();
            if (message.type == PTYPE_SERVERREPLY) {
                lastReply = message;
            }
        } while (message.type != PTYPE_SCREENPREVIEW);
        ExpectReply(lastReply, size.width, size.height);
        ASSERT_GE(message.payload.size(), sizeof(PreviewHeader));
        test::RgbImage image;
        ASSERT_TRUE(test::DecodeRgbPng(message.payload.data() + sizeof(PreviewHeader),
                                       message.payload.size() - sizeof(PreviewHeader), image));
        ASSERT_EQ(image.width, kView.width);
        ASSERT_EQ(image.height, kView.height);
        EXPECT_TRUE(image.pixels == reference::LiteralPreviewOf(test::AsymmetricPattern, size.width,
                                                                size.height, kView.width,
                                                                kView.height));
        reply = lastReply;
    }
    EXPECT_EQ(server.Log().find("Could not capture the desktop for the preview."),
              std::string::npos)
        << server.Log();
}

}  // namespace
}  // namespace tavrix::server
