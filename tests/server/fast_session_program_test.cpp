// The real TavrixServer program on a private X display, in a fast session with a protocol client
// written here that draws every rectangle into a picture of the desktop: the picture must come to
// equal what the desktop shows, with the engine's own frame steps, across changes and view moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "capture_geometry.h"
#include "fast_picture.h"
#include "loopback.h"
#include "program_blocks.h"
#include "program_settings.h"
#include "server_program.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "wire_protocol.h"
#include "x11_painter.h"
#include "xvfb_display.h"

namespace tavrix::server {
namespace {

using test::DesktopPicture;
using test::FastPicture;
using test::PeerMessage;
using test::RawPeer;
using namespace test::program;

// A fast session's blocks are larger than the program's settings say.
constexpr int kFastBlock = std::max(kBlockSize, kFastBlockSize);

// Reads rectangles into the picture until it shows `desktop` over `area`; the headers read.
// Every read has its deadline, and the messages read are bounded.
std::vector<RectUpdateHeader> ReadUntilShown(RawPeer& peer, FastPicture& picture,
                                             const DesktopPicture& desktop, const ViewRect& area) {
    std::vector<RectUpdateHeader> headers;
    for (int read = 0; read < 4096 && picture.WrongPixels(desktop, area) > 0; ++read) {
        PeerMessage message;
        if (!test::ReadMessage(peer, message, kWaitMs)) {
            ADD_FAILURE() << "no rectangle came while " << picture.WrongPixels(desktop, area)
                          << " pixels were still wrong";
            break;
        }
        headers.push_back(picture.Apply(message));
    }
    EXPECT_EQ(picture.WrongPixels(desktop, area), 0);
    return headers;
}

void MoveView(RawPeer& peer, const FastPicture& picture, const ViewRequest& view) {
    std::vector<std::uint8_t> request(sizeof(ViewRequest));
    WriteRecord(view, request.data());
    // As a client of ours does, its table right after the request.
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_CLIENTSETTINGS, request)));
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_VERIFYBLOCKS, picture.Table())));
}

ViewRect AreaOf(const ViewRequest& view) {
    return BlocksAround(ViewRect{view.x, view.y, view.width, view.height}, kFastBlock,
                        kDesktopWidth, kDesktopHeight);
}

TEST(FastSessionProgram, TheClientsPictureFollowsTheDesktopAcrossChangesAndViewMoves) {
    test::XvfbDisplay display(kDesktopWidth, kDesktopHeight);
    ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
    ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                test::AsymmetricPattern));
    test::TempFolder folder;
    test::ServerProgram server{folder.Path()};
    const int port = WriteProgramSettings(folder.Path());
    ASSERT_TRUE(server.Start(display.Name()));

    const ViewRequest here{205, 150, 320, 188, 7, kFastSessionAsk};
    RawPeer peer = ConnectWhenListening(port);
    ASSERT_TRUE(peer.Write(test::InitializationMessage("open sesame", here)));
    PeerMessage grant;
    ASSERT_TRUE(test::ReadMessage(peer, grant, kWaitMs)) << server.Log();
    EXPECT_EQ(grant.type, PTYPE_SESSIONGRANT);
    ASSERT_EQ(grant.payload.size(), sizeof(SessionGrant));
    const auto granted = ReadRecord<SessionGrant>(grant.payload.data());
    EXPECT_EQ(granted.version, 2);
    // The X desktop takes input; the preview's size is always granted.
    constexpr std::uint16_t kInputAndPreview = kGrantWheel | kGrantKeysyms | kGrantPreviewSize;
    EXPECT_EQ(granted.features & kInputAndPreview, kInputAndPreview);
    EXPECT_EQ(granted.reserved, 0u);
    PeerMessage reply;
    ASSERT_TRUE(test::ReadMessage(peer, reply, kWaitMs));
    ASSERT_EQ(reply.type, PTYPE_SERVERREPLY);
    ASSERT_EQ(reply.payload.size(), sizeof(ServerReply));
    FastPicture picture;
    picture.Take(ReadRecord<ServerReply>(reply.payload.data()));
    ReadUntilShown(peer, picture, test::AsymmetricPattern, AreaOf(here));

    // A window opens on part of the view: what changed comes, some of it smaller than a block.
    const int boxX = 305, boxY = 200, boxWidth = 40, boxHeight = 30;
    const DesktopPicture changed = [&](int x, int y) {
        const bool inBox = x >= boxX && x < boxX + boxWidth && y >= boxY && y < boxY + boxHeight;
        return inBox ? test::AsymmetricPattern(x, y) ^ 0x808080u : test::AsymmetricPattern(x, y);
    };
    ASSERT_TRUE(test::PaintRoot(display.Name(), boxX, boxY, boxWidth, boxHeight, changed));
    const std::vector<RectUpdateHeader> box = ReadUntilShown(peer, picture, changed, AreaOf(here));
    EXPECT_TRUE(std::any_of(box.begin(), box.end(), [](const RectUpdateHeader& header) {
        return header.baseVersion != 0 && (header.width < kFastBlock || header.height < kFastBlock);
    }));

    // Away to the top-left corner; meanwhile a small change where the view was. Back there, only
    // the block of that change comes, as what changed in it.
    const ViewRequest away{0, 0, 320, 188, 8, 0};
    MoveView(peer, picture, away);
    ReadUntilShown(peer, picture, changed, AreaOf(away));
    const int dotX = 400, dotY = 300;
    const DesktopPicture dotted = [&](int x, int y) {
        return x >= dotX && x < dotX + 3 && y >= dotY && y < dotY + 3 ? 0x102030u : changed(x, y);
    };
    ASSERT_TRUE(test::PaintRoot(display.Name(), dotX, dotY, 3, 3, dotted));
    MoveView(peer, picture, ViewRequest{here.x, here.y, here.width, here.height, 9, 0});
    const std::vector<RectUpdateHeader> back = ReadUntilShown(peer, picture, dotted, AreaOf(here));
    for (const RectUpdateHeader& header : back) {
        EXPECT_EQ(header.index, picture.Index(dotX / kFastBlock, dotY / kFastBlock));
        EXPECT_NE(header.baseVersion, 0);
    }
    EXPECT_TRUE(server.Terminate());
}

}  // namespace
}  // namespace tavrix::server
