// The real TavrixServer inside a private GNOME-like session (mutter, PipeWire, the desktop
// portal), with no X display: the portal back end serves the screen the user shares in the
// portal's dialog, pixel-exact and in its preview, and types the client's input; a declined dialog
// leaves it listening without capture, telling its clients why.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "event_loop.h"
#include "mutter_session.h"
#include "mutter_session_test.h"
#include "program_blocks.h"
#include "program_settings.h"
#include "server_program.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "virtual_keys.h"
#include "wire_protocol.h"
#include "x11_painter.h"

namespace tavrix::server {
namespace {

using namespace test::program;
using test::RawPeer;

class ServerProgramOnPortalTest : public test::MutterSessionTest<kDesktopWidth, kDesktopHeight> {
protected:
    void SetUp() override {
        MutterSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        port = WriteProgramSettings(folder.Path());
        server.SetEnvironment(session->Environment());
        server.SetWaylandDisplay("wayland-0");
    }

    // Starts the program and answers the portal's dialog it opens.
    void StartSharing(bool share) {
        ASSERT_TRUE(server.Start(""));
        ASSERT_TRUE(session->AnswerDialog(share)) << server.Log();
    }

    // Reads blocks until the latest of each block in the view shows the picture; latest holds
    // the blocks received before.
    void AwaitPicture(RawPeer& peer, const View& view, const test::DesktopPicture& picture,
                      std::map<int, Block>& latest) {
        if (!ReceivePicture(peer, view, picture, latest)) {
            for (const auto& [index, last] : latest) {
                ExpectBlockShows(last, view, picture);
            }
            FAIL() << "the picture never arrived whole\n" << server.Log();
        }
        for (const auto& [index, block] : latest) {
            ExpectBlockShows(block, view, picture);
        }
    }

    test::TempFolder folder;
    test::ServerProgram server{folder.Path()};
    int port = 0;
};

TEST_F(ServerProgramOnPortalTest, TheSharedScreenAndItsPreviewArrivePixelExactAndChangesFollow) {
    StartSharing(true);
    const View view{205, 150, 320, 188};
    RawPeer peer = SignIn(port, view, 4);
    std::map<int, Block> latest;
    AwaitPicture(peer, view, test::AsymmetricPattern, latest);
    // A change inside the view wakes the frame step and arrives.
    ASSERT_TRUE(session->Tell("fill 300 200 40 30 ff8000"));
    const test::DesktopPicture changed = [](int x, int y) -> std::uint32_t {
        const bool inBox = x >= 300 && x < 340 && y >= 200 && y < 230;
        return inBox ? 0xFF8000u : test::AsymmetricPattern(x, y);
    };
    AwaitPicture(peer, view, changed, latest);
    ExpectPreviewShows(peer, view, changed);
    EXPECT_EQ(session->PortalSessions().size(), 1u);
    const std::string log = server.Log();
    EXPECT_TRUE(server.Terminate()) << log;
    // Nothing is left behind in the portal.
    EXPECT_EQ(session->PortalSessions(), std::vector<std::string>{});
    for (const char* line :
         {"Not serving a wlroots compositor: ", "Asking the desktop portal to share a screen",
          "Serving the screen shared through the desktop portal (800 x 600).",
          // This portal (1.16) has no clipboard.
          "The desktop portal offers no clipboard: copying between the phone and this desktop is "
          "off."}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " is missing from:\n" << log;
    }
    EXPECT_EQ(log.find("Cannot open the X display"), std::string::npos) << log;
}

TEST_F(ServerProgramOnPortalTest, AClickAndATypedKeyReachTheWindowUnderThePointer) {
    StartSharing(true);
    RawPeer peer = SignIn(port, View{0, 0, 240, 268}, 2);
    std::map<int, Block> latest;
    AwaitPicture(peer, View{0, 0, 240, 268}, test::AsymmetricPattern, latest);
    for (const std::uint32_t buttons : {0u, kLeftButton, 0u}) {
        std::vector<std::uint8_t> mouse(sizeof(MouseInput));
        WriteRecord(MouseInput{50, 60, buttons}, mouse.data());
        ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_MOUSEINPUT, mouse)));
    }
    std::vector<std::uint8_t> key(sizeof(KeyInput));
    WriteRecord(KeyInput{VK_A + 1, kShiftModifier}, key.data());
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_KEYINPUT, key)));
    for (const char* line :
         {"button 272 pressed at 50 60", "button 272 released at 50 60", "key B pressed"}) {
        EXPECT_TRUE(session->AwaitOutput(line)) << line << " is missing from:\n"
                                                << session->ClientOutput();
    }
    EXPECT_TRUE(server.Terminate());
}

// A fast session's wheel steps reach the window under the pointer through the portal.
TEST_F(ServerProgramOnPortalTest, WheelStepsReachTheWindowInAFastSession) {
    StartSharing(true);
    // Input goes once the screen is shared.
    ASSERT_TRUE(test::RunEventsUntil(
        [&] {
            return server.Log().find("Serving the screen shared through the desktop portal") !=
                   std::string::npos;
        },
        kWaitMs))
        << server.Log();
    RawPeer peer = ConnectWhenListening(port);
    ASSERT_TRUE(peer.Write(test::InitializationMessage(
        "open sesame", ViewRequest{0, 0, 240, 268, 1, kFastSessionAsk})));
    test::PeerMessage grant;
    ASSERT_TRUE(test::ReadMessage(peer, grant, kWaitMs));
    ASSERT_EQ(grant.type, PTYPE_SESSIONGRANT);
    ASSERT_EQ(grant.payload.size(), sizeof(SessionGrant));
    const auto features = ReadRecord<SessionGrant>(grant.payload.data()).features;
    EXPECT_NE(features & kGrantWheel, 0);
    // This portal has no clipboard.
    EXPECT_EQ(features & kGrantClipboard, 0);
    std::vector<std::uint8_t> wheel(sizeof(WheelInput));
    WriteRecord(WheelInput{50, 60, 1, -1}, wheel.data());
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_WHEELINPUT, wheel)));
    for (const char* line : {"axis 0 discrete 1", "axis 1 discrete -1"}) {
        EXPECT_TRUE(session->AwaitOutput(line)) << line << " is missing from:\n"
                                                << session->ClientOutput();
    }
    EXPECT_TRUE(server.Terminate());
}

// A declined dialog leaves nothing to capture: the server says so, listens all the same, and tells
// a client that signs in why it sees nothing.
TEST_F(ServerProgramOnPortalTest, ADeclinedDialogIsReportedAndClientsAreToldWhy) {
    StartSharing(false);
    const std::string declined =
        "The desktop portal's screen sharing was declined: nothing is captured. Restart "
        "TavrixServer to be asked again.";
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return server.Log().find("Listening. " + declined) != std::string::npos; }, kWaitMs))
        << server.Log();
    EXPECT_EQ(server.Log().find("Could not create a render context"), std::string::npos)
        << server.Log();
    RawPeer peer = ConnectWhenListening(port);
    ASSERT_TRUE(peer.Write(Initialization("open sesame", View{0, 0, 240, 268}, 1)));
    test::PeerMessage drop;
    ASSERT_TRUE(test::ReadMessage(peer, drop, kWaitMs)) << server.Log();
    ASSERT_EQ(drop.type, PTYPE_DROPMESSAGE);
    ASSERT_FALSE(drop.payload.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(drop.payload.data())), declined);
    EXPECT_TRUE(peer.WaitForClose(kWaitMs));
    EXPECT_TRUE(server.Running());
    // It ends as asked, with nothing left open in the portal.
    EXPECT_TRUE(server.Terminate()) << server.Log();
}

}  // namespace
}  // namespace tavrix::server
