// TavrixMobile's side of a fast session, against a server of the test's own on loopback: the
// ask and the grant, the base protocol where no grant comes, rectangles drawn into a desktop
// the frame keeps across view moves, and the rectangles that are left out.

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "encoded_images.h"
#include "fake_server.h"
#include "fast_peer.h"
#include "message_rules.h"
#include "process_memory.h"
#include "remote_frame.h"
#include "view_state.h"
#include "wire_protocol.h"

namespace tavrix::client::test {
namespace {

// 22 × 17 blocks: the last column is 28 pixels wide, the last row lies wholly below the desktop.
constexpr int kBlock = 32;
constexpr int kDesktopWidth = 700;
constexpr int kDesktopHeight = 512;
constexpr int kCols = 22;
constexpr int kRows = 17;
constexpr Pixel kBlack{0, 0, 0};

Bytes Table(std::size_t count, const std::vector<std::pair<std::size_t, std::uint8_t>>& held) {
    Bytes table(count, 0);
    for (const auto& [index, version] : held) {
        table[index] = version;
    }
    return table;
}

class FastSessionTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        remoteFrame.window = &frameWindow;
    }

    static RectPlace BlockPlace(std::size_t index) {
        const int x = static_cast<int>(index % kCols) * kBlock;
        const int y = static_cast<int>(index / kCols) * kBlock;
        return {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                static_cast<std::uint16_t>(std::min(kBlock, kDesktopWidth - x)),
                static_cast<std::uint16_t>(std::min(kBlock, kDesktopHeight - y))};
    }
    static std::size_t BlockAt(int x, int y) {
        return static_cast<std::size_t>(y / kBlock * kCols + x / kBlock);
    }

    void SendRect(const Bytes& payload) { ASSERT_TRUE(server.Send(PTYPE_RECTUPDATE, payload)); }
    void SendWholeBlock(std::size_t index, std::uint8_t version) {
        SendRect(RectPayload(static_cast<std::uint32_t>(index), version, 0, BlockPlace(index),
                             desktop.Png(BlockPlace(index))));
    }
    bool Holds(std::size_t index, std::uint8_t version) {
        return RunEventsUntil([&] { return remoteFrame.versions[index] == version; });
    }
    // The blocks inside the desktop that the view shows.
    std::vector<std::size_t> ViewBlocks() const {
        std::vector<std::size_t> blocks;
        const int right = std::min(viewState.viewX + remoteFrame.width, kDesktopWidth);
        const int bottom = std::min(viewState.viewY + remoteFrame.height, kDesktopHeight);
        for (int y = viewState.viewY / kBlock * kBlock; y < bottom; y += kBlock) {
            for (int x = viewState.viewX / kBlock * kBlock; x < right; x += kBlock) {
                blocks.push_back(BlockAt(x, y));
            }
        }
        return blocks;
    }
    // Sends the view's blocks whole and waits until the last is drawn.
    void SendViewBlocks(std::uint8_t version) {
        const std::vector<std::size_t> blocks = ViewBlocks();
        for (const std::size_t index : blocks) {
            SendWholeBlock(index, version);
        }
        ASSERT_TRUE(Holds(blocks.back(), version));
    }

    Pixel FramePixel(int storedRow, int col) const {
        const std::uint8_t* pixel =
            remoteFrame.pixels.data() +
            (static_cast<std::size_t>(storedRow) * remoteFrame.width + col) * kBytesPerPixel;
        return Pixel{pixel[0], pixel[1], pixel[2]};
    }
    // The first pixel of the frame that does not show the desktop where its block is held and
    // black elsewhere; empty when there is none. Stored rows run bottom-up.
    std::string FrameMismatch() const {
        if (remoteFrame.pixels.empty()) {
            return "no picture";
        }
        for (int row = 0; row < remoteFrame.height; ++row) {
            for (int col = 0; col < remoteFrame.width; ++col) {
                const int x = viewState.viewX + col;
                const int y = viewState.viewY + remoteFrame.height - 1 - row;
                const bool held = x < kDesktopWidth && y < kDesktopHeight &&
                                  remoteFrame.versions[BlockAt(x, y)] != 0;
                const Pixel expected = held ? desktop.At(x, y) : kBlack;
                if (!(FramePixel(row, col) == expected)) {
                    std::ostringstream text;
                    text << "desktop (" << x << ", " << y << ")" << (held ? " held" : "");
                    return text.str();
                }
            }
        }
        return {};
    }
    // The view announced to the server and the version table right behind it.
    void ExpectAnnouncementAndTable(std::int32_t x, std::int32_t y, const Bytes& table) {
        WireMessage settings;
        WireMessage versions;
        ASSERT_TRUE(server.Read(settings));
        ASSERT_TRUE(server.Read(versions));
        EXPECT_EQ(settings.type, PTYPE_CLIENTSETTINGS);
        Bytes expected(sizeof(ViewRequest));
        WriteRecord(ViewRequest{x, y, viewState.viewportWidth, viewState.viewportHeight,
                                viewState.sequence, 0},
                    expected.data());
        EXPECT_EQ(settings.payload, expected);
        EXPECT_EQ(versions.type, PTYPE_VERIFYBLOCKS);
        EXPECT_EQ(versions.payload, table);
    }

    FakeServer server{connection};
    PaintedDesktop desktop{kDesktopWidth, kDesktopHeight};
};

// A server of the base protocol answers the ask with its reply alone: the client runs the base
// protocol, its messages byte for byte and its blocks placed as ever.
TEST_F(FastSessionTest, WithoutAGrantTheClientSpeaksTheBaseProtocol) {
    ASSERT_TRUE(server.SignIn(kBlock, kDesktopWidth, kDesktopHeight));
    EXPECT_EQ(connection.CurrentSession(), Session::Base);
    EXPECT_FALSE(viewState.fastSession);
    // A block of the base protocol: stored rows, blue first, placed by the view.
    const TestImage image = PatternImage(kBlock, kBlock);
    ASSERT_TRUE(server.Send(
        PTYPE_BLOCKUPDATE, BlockUpdatePayload(kCols + 1, 4, viewState.sequence, EncodePng(image))));
    ASSERT_TRUE(Holds(kCols + 1, 4));
    for (int row = 0; row < kBlock; ++row) {
        for (int col = 0; col < kBlock; ++col) {
            ASSERT_EQ(FramePixel(kBlock + row, kBlock + col), image.At(row, col));
        }
    }
    // A move clears the table and is announced alone, as ever.
    remoteView.MoveView(connection, 100, 50);
    WireMessage settings;
    ASSERT_TRUE(server.Read(settings));
    EXPECT_EQ(settings.type, PTYPE_CLIENTSETTINGS);
    Bytes expected(sizeof(ViewRequest));
    WriteRecord(ViewRequest{100, 50, viewState.viewportWidth, viewState.viewportHeight,
                            viewState.sequence, 0},
                expected.data());
    EXPECT_EQ(settings.payload, expected);
    EXPECT_TRUE(server.NothingSentWithin(200));
    EXPECT_EQ(remoteFrame.versions, Bytes(static_cast<std::size_t>(kCols * kRows), 0));
    // And what only a fast session carries is a message of an unknown type.
    SendRect(RectPayload(0, 1, 0, BlockPlace(0), desktop.Png(BlockPlace(0))));
    EXPECT_TRUE(server.ClientClosed());
    const std::string report =
        "Unknown message type (11, " +
        std::to_string(sizeof(RectUpdateHeader) + desktop.Png(BlockPlace(0)).size()) + ")";
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{report});
}

// A grant in its place makes a fast session; anywhere else, or of another length, it ends the
// connection as a bad message does; and a fast session carries no block updates.
TEST_F(FastSessionTest, GrantsCountOnlyBeforeTheSignInsReply) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, Bytes>> messages;  // after the sign-in
        const char* report;                                     // empty: the session is fast
    };
    const Bytes reply = ReplyPayload(kBlock, kDesktopWidth, kDesktopHeight);
    const Bytes block = BlockUpdatePayload(0, 1, 1, EncodePng(PatternImage(4, 4)));
    const Bytes rect = RectPayload(0, 1, 0, BlockPlace(0), desktop.Png(BlockPlace(0)));
    const std::string blockReport =
        "Unknown message type (7, " + std::to_string(block.size()) + ")";
    const std::string rectReport = "Unknown message type (11, " + std::to_string(rect.size()) + ")";
    const Case cases[] = {
        {"grant, reply", {{PTYPE_SESSIONGRANT, GrantPayload()}, {PTYPE_SERVERREPLY, reply}}, ""},
        {"reply, grant",
         {{PTYPE_SERVERREPLY, reply}, {PTYPE_SESSIONGRANT, GrantPayload()}},
         "Unknown message type (10, 8)"},
        {"grant, reply, grant",
         {{PTYPE_SESSIONGRANT, GrantPayload()},
          {PTYPE_SERVERREPLY, reply},
          {PTYPE_SESSIONGRANT, GrantPayload()}},
         "Unknown message type (10, 8)"},
        {"a grant one byte short",
         {{PTYPE_SESSIONGRANT, Bytes(7, 0)}},
         "Bad PTYPE_SESSIONGRANT (7)"},
        {"a rectangle between grant and reply",
         {{PTYPE_SESSIONGRANT, GrantPayload()}, {PTYPE_RECTUPDATE, rect}},
         rectReport.c_str()},
        {"a block in a fast session",
         {{PTYPE_SESSIONGRANT, GrantPayload()},
          {PTYPE_SERVERREPLY, reply},
          {PTYPE_BLOCKUPDATE, block}},
         blockReport.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        FakeServer peer{connection};
        WireMessage init;
        ASSERT_TRUE(peer.AcceptClient());
        ASSERT_TRUE(peer.Read(init));
        EXPECT_EQ(connection.CurrentSession(), Session::Asking);
        for (const auto& [type, payload] : c.messages) {
            ASSERT_TRUE(peer.Send(type, payload));
        }
        if (std::string(c.report).empty()) {
            ASSERT_TRUE(RunEventsUntil([this] { return connection.IsConnected(); }));
            EXPECT_EQ(connection.CurrentSession(), Session::Fast);
            EXPECT_TRUE(viewState.fastSession);
            EXPECT_TRUE(notices.empty());
        } else {
            EXPECT_TRUE(peer.ClientClosed());
            EXPECT_EQ(NoticeTexts(), std::vector<std::string>{c.report});
        }
        connection.DisconnectFromServer();
        connection.EnableNetwork();
    }
}

// Whole blocks and rectangles over the versions held build the desktop pixel for pixel; a view
// move shows at once what is held, is announced and followed by the table of the whole grid;
// a move back shows the first place again without anything sent.
TEST_F(FastSessionTest, RectanglesBuildTheDesktopThatViewMovesShow) {
    ASSERT_TRUE(FastSignIn(server, connection, kBlock, kDesktopWidth, kDesktopHeight));
    const std::size_t count = remoteFrame.versions.size();
    ASSERT_EQ(count, static_cast<std::size_t>(kCols * kRows));
    ASSERT_NO_FATAL_FAILURE(SendViewBlocks(1));
    EXPECT_EQ(FrameMismatch(), "");

    // Changes inside blocks, drawn over the version held: one at a block's corner, one in a
    // palette picture.
    const RectPlace corner{kBlock * 3 + 27, kBlock * 2, 5, 3};
    desktop.Paint(corner);
    SendRect(RectPayload(BlockAt(corner.x, corner.y), 2, 1, corner, desktop.Png(corner)));
    ASSERT_TRUE(Holds(BlockAt(corner.x, corner.y), 2));
    EXPECT_EQ(FrameMismatch(), "");
    const std::vector<Pixel> colours{{10, 20, 30}, {200, 100, 50}, {0, 255, 7}};
    const RectPlace few{kBlock * 5 + 1, kBlock + 2, 9, 6};
    SendRect(
        RectPayload(BlockAt(few.x, few.y), 7, 1, few, PalettePng(few.width, few.height, colours)));
    ASSERT_TRUE(Holds(BlockAt(few.x, few.y), 7));
    for (int y = 0; y < few.height; ++y) {
        for (int x = 0; x < few.width; ++x) {
            ASSERT_EQ(FramePixel(remoteFrame.height - 1 - few.y - y, few.x + x),
                      colours[static_cast<std::size_t>(x + y) % colours.size()]);
        }
    }
    // The desktop the test keeps takes the palette picture's pixels by a whole block after it.
    SendWholeBlock(BlockAt(few.x, few.y), 8);
    ASSERT_TRUE(Holds(BlockAt(few.x, few.y), 8));
    EXPECT_EQ(FrameMismatch(), "");
    Bytes held(count, 0);
    for (const std::size_t index : ViewBlocks()) {
        held[index] = 1;
    }
    held[BlockAt(corner.x, corner.y)] = 2;
    held[BlockAt(few.x, few.y)] = 8;

    // To the bottom-right corner, where nothing is held yet: black, then the blocks sent.
    const int farX = kDesktopWidth - viewState.viewportWidth;
    const int farY = kDesktopHeight - viewState.viewportHeight;
    const int changedBefore = frameWindow.changed;
    remoteView.MoveView(connection, farX, farY);
    EXPECT_GT(frameWindow.changed, changedBefore);
    ASSERT_NO_FATAL_FAILURE(ExpectAnnouncementAndTable(farX, farY, held));
    EXPECT_EQ(FrameMismatch(), "");
    ASSERT_NO_FATAL_FAILURE(SendViewBlocks(3));
    EXPECT_EQ(FrameMismatch(), "");
    for (const std::size_t index : ViewBlocks()) {
        held[index] = 3;
    }

    // Between the two, both parts show and black lies between them.
    remoteView.MoveView(connection, 200, 150);
    ASSERT_NO_FATAL_FAILURE(ExpectAnnouncementAndTable(200, 150, held));
    EXPECT_EQ(FrameMismatch(), "");
    // Back to the top-left corner: all of it shows again, with nothing sent by the server.
    remoteView.MoveView(connection, 0, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectAnnouncementAndTable(0, 0, held));
    EXPECT_EQ(FrameMismatch(), "");
    EXPECT_EQ(remoteFrame.versions, held);
    // Turning the screen keeps what is held too.
    remoteView.ResizeView(connection, kPortraitViewport);
    ASSERT_NO_FATAL_FAILURE(ExpectAnnouncementAndTable(0, 0, held));
    EXPECT_EQ(remoteFrame.height, kPortraitViewport.height);
    EXPECT_EQ(FrameMismatch(), "");
    EXPECT_TRUE(notices.empty());
}

// A rectangle drawn over a version the client does not hold is not drawn, and the next table
// asks for the block whole, which is drawn whatever the client holds.
TEST_F(FastSessionTest, ARectangleOverAnotherVersionIsNotDrawn) {
    ASSERT_TRUE(FastSignIn(server, connection, kBlock, kDesktopWidth, kDesktopHeight));
    SendWholeBlock(0, 5);
    SendWholeBlock(1, 5);
    ASSERT_TRUE(Holds(1, 5));
    const Bytes before = remoteFrame.pixels;
    const RectPlace change{2, 2, 4, 4};
    desktop.Paint(change);
    SendRect(RectPayload(0, 6, 4, change, desktop.Png(change)));
    ASSERT_TRUE(Holds(0, 0));
    EXPECT_EQ(remoteFrame.pixels, before);
    remoteView.SendVerifyBlocks(connection);
    WireMessage table;
    ASSERT_TRUE(server.Read(table));
    EXPECT_EQ(table.type, PTYPE_VERIFYBLOCKS);
    EXPECT_EQ(table.payload, Table(remoteFrame.versions.size(), {{1, 5}}));
    SendWholeBlock(0, 6);
    ASSERT_TRUE(Holds(0, 6));
    EXPECT_EQ(FrameMismatch(), "");
    EXPECT_TRUE(notices.empty());
}

// Rectangles that break the rules are left out without a report and leave their block not
// held; the connection goes on. The test's block is held at version 1 before each.
TEST_F(FastSessionTest, UnsoundRectanglesAreLeftOutAndTheirBlockIsNotHeld) {
    ASSERT_TRUE(FastSignIn(server, connection, kBlock, kDesktopWidth, kDesktopHeight));
    const std::size_t lastColumn = kCols - 1;                                 // 28 pixels wide
    const std::size_t below = static_cast<std::size_t>((kRows - 1) * kCols);  // below the desktop
    const RectPlace inner{kBlock + 3, 2, 5, 4};
    const Bytes innerPng = desktop.Png(inner);
    struct Case {
        const char* what;
        std::size_t block;  // held first, and left not held
        Bytes payload;
    };
    const Case cases[] = {
        {"length not imageLength + 20", 1,
         RectPayload(1, 2, 1, inner, innerPng, kRectPng,
                     static_cast<std::int64_t>(innerPng.size()) + 1)},
        {"a rectangle reaching into the next block", 1,
         RectPayload(1, 2, 1, {kBlock * 2 - 3, 2, 5, 4}, desktop.Png({kBlock * 2 - 3, 2, 5, 4}))},
        {"a rectangle past the desktop's right edge", lastColumn,
         RectPayload(lastColumn, 2, 1, {kDesktopWidth - 3, 0, 5, 4},
                     PalettePng(5, 4, {{1, 2, 3}}))},
        {"a whole block drawn over nothing but only part of it", 1,
         RectPayload(1, 2, 0, inner, innerPng)},
        {"a whole block of the full size where the desktop ends", lastColumn,
         RectPayload(lastColumn, 2, 0, {kBlock * (kCols - 1), 0, kBlock, kBlock},
                     PalettePng(kBlock, kBlock, {{1, 2, 3}}))},
        {"version 0", 1, RectPayload(1, 0, 1, inner, innerPng)},
        {"a format of later versions", 1, RectPayload(1, 2, 1, inner, innerPng, 2)},
        {"a picture that does not decode", 1, RectPayload(1, 2, 1, inner, Bytes(40, 0x55))},
        {"a picture of another size", 1,
         RectPayload(1, 2, 1, inner, desktop.Png({kBlock, 0, 4, 4}))},
        {"a JPEG picture that is a PNG", 1, RectPayload(1, 2, 1, inner, innerPng, kRectJpeg)},
        {"a block below the desktop", below,
         RectPayload(static_cast<std::uint32_t>(below), 2, 0, {0, kDesktopHeight, kBlock, kBlock},
                     PalettePng(kBlock, kBlock, {{1, 2, 3}}))},
    };
    // Block 0 carries the beat that tells when each rectangle has been dealt with.
    std::uint8_t beat = 1;
    SendWholeBlock(0, beat);
    ASSERT_TRUE(Holds(0, beat));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.block != below) {
            SendWholeBlock(c.block, 1);
            ASSERT_TRUE(Holds(c.block, 1));
        } else {
            remoteFrame.versions[below] = 1;
        }
        const Bytes before = remoteFrame.pixels;
        SendRect(c.payload);
        beat = static_cast<std::uint8_t>(beat % 200 + 1);
        SendWholeBlock(0, beat);
        ASSERT_TRUE(Holds(0, beat));
        EXPECT_EQ(remoteFrame.versions[c.block], 0);
        EXPECT_EQ(remoteFrame.pixels, before);
    }
    // A block index outside the grid changes nothing at all.
    const Bytes versions = remoteFrame.versions;
    SendRect(RectPayload(static_cast<std::uint32_t>(versions.size()), 2, 0, BlockPlace(0),
                         desktop.Png(BlockPlace(0))));
    SendWholeBlock(0, 250);
    ASSERT_TRUE(Holds(0, 250));
    Bytes expected = versions;
    expected[0] = 250;
    EXPECT_EQ(remoteFrame.versions, expected);
    EXPECT_TRUE(connection.IsSocketOpen());
    EXPECT_TRUE(notices.empty());
}

// A rectangle shorter than its header ends the connection with the report of a bad message.
TEST_F(FastSessionTest, ARectangleShorterThanItsHeaderEndsTheConnection) {
    ASSERT_TRUE(FastSignIn(server, connection, kBlock, kDesktopWidth, kDesktopHeight));
    ASSERT_TRUE(server.Send(PTYPE_RECTUPDATE, Bytes(19, 0)));
    EXPECT_TRUE(server.ClientClosed());
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Bad PTYPE_RECTUPDATE (19)"});
}

// The preview travels upright: its top line is the view's top line; leaving it shows what is
// held.
TEST_F(FastSessionTest, ThePreviewIsUprightAndLeavingItShowsWhatIsHeld) {
    ASSERT_TRUE(FastSignIn(server, connection, kBlock, kDesktopWidth, kDesktopHeight));
    ASSERT_NO_FATAL_FAILURE(SendViewBlocks(1));
    const RectPlace whole{0, 0, static_cast<std::uint16_t>(remoteFrame.width),
                          static_cast<std::uint16_t>(remoteFrame.height)};
    PaintedDesktop preview{whole.width, whole.height};
    preview.Paint(whole);
    ASSERT_TRUE(server.Send(PTYPE_SCREENPREVIEW, PreviewPayload(preview.Png(whole))));
    ASSERT_TRUE(RunEventsUntil([this] { return remoteFrame.previewMode; }));
    for (int y = 0; y < whole.height; ++y) {
        for (int x = 0; x < whole.width; ++x) {
            ASSERT_EQ(FramePixel(remoteFrame.height - 1 - y, x), preview.At(x, y));
        }
    }
    // Rectangles that come meanwhile are held, and shown once the preview is left.
    const RectPlace change{40, 40, 8, 8};
    desktop.Paint(change);
    SendRect(RectPayload(BlockAt(40, 40), 2, 1, change, desktop.Png(change)));
    ASSERT_TRUE(Holds(BlockAt(40, 40), 2));
    remoteView.LeavePreview();
    EXPECT_EQ(FrameMismatch(), "");
}

// On the largest desktop the held desktop stays within its budget, measured as the memory the
// process holds: the blocks sent here would take 300 MiB if all were kept.
TEST_F(FastSessionTest, TheHeldDesktopOfTheLargestDesktopStaysWithinItsBudget) {
    if (!tavrix::test::kResidentMemoryTellsGrowth) {
        GTEST_SKIP() << "resident memory says nothing under AddressSanitizer";
    }
    constexpr int kSide = kMaxDesktopSide;
    constexpr int kLargeBlock = kMaxBlockSize;
    constexpr std::uint32_t kBlocks = 4000;
    ASSERT_TRUE(FastSignIn(server, connection, kLargeBlock, kSide, kSide));
    const long before = tavrix::test::ResidentKiB(getpid());
    const std::uint32_t cols = kSide / kLargeBlock + 1;
    const Bytes picture = PalettePng(kLargeBlock, kLargeBlock, {{9, 99, 199}});
    for (std::uint32_t index = 0; index < kBlocks; ++index) {
        const RectPlace place{static_cast<std::uint16_t>(index % cols * kLargeBlock),
                              static_cast<std::uint16_t>(index / cols * kLargeBlock), kLargeBlock,
                              kLargeBlock};
        ASSERT_NO_FATAL_FAILURE(SendRect(RectPayload(index, 1, 0, place, picture)));
    }
    ASSERT_TRUE(Holds(kBlocks - 1, 1));
    const long grown = tavrix::test::ResidentKiB(getpid()) - before;
    EXPECT_LT(grown, 128 * 1024) << "KiB";
    EXPECT_LE(remoteFrame.held.HeldCount(), remoteFrame.held.MaxHeld());
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tavrix::client::test
