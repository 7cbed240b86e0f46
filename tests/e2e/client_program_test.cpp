// TavrixMobile alone on an X display of its own, against a server played by the test: how its
// windows meet a handheld-sized screen, and what it writes for its operator.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client_program.h"
#include "client_window.h"
#include "control_characters.h"
#include "event_loop.h"
#include "loopback.h"
#include "settings_prefill.h"
#include "temp_folder.h"
#include "wire_protocol.h"
#include "x_session.h"
#include "xvfb_display.h"

namespace tavrix::e2e {
namespace {

// Generous: the machine may be slow and busy, and the program may run under a sanitizer.
constexpr int kWaitMs = 20000;
constexpr const char* kClientTitle = "Tavrix Mobile";

class ClientProgramTest : public testing::Test {
protected:
    // The program ends as a service manager ends it, with status 0: a crash or a hang shows here.
    void TearDown() override {
        if (client.Running()) {
            EXPECT_TRUE(client.Terminate()) << "TavrixMobile did not end cleanly";
        }
        if (HasFailure()) {
            // Masked line by line: a server's text in it may hold control characters.
            std::cout << "TavrixMobile's output:\n";
            std::istringstream log(client.Log());
            for (std::string line; std::getline(log, line);) {
                std::cout << MaskControlCharacters(line) << "\n";
            }
        }
    }

    // Starts TavrixMobile on a screen of this size with the test's server in its settings, presses
    // Connect, accepts the connection (the second, plain) and takes its PTYPE_INITIALIZATION.
    void Connect(int screenWidth, int screenHeight) {
        display.emplace(screenWidth, screenHeight);
        ASSERT_TRUE(display->Started()) << "Xvfb could not be started";
        session.emplace(display->Name());
        ASSERT_TRUE(session->Opened()) << "the display lacks XTest";
        ASSERT_TRUE(demo::PrefillClientSettings(folder.Path(), "127.0.0.1", listener.Port(), "pw"));
        ASSERT_TRUE(client.Start(display->Name()));
        const auto found = demo::WaitForConnectDialog(*session, kWaitMs);
        ASSERT_TRUE(found) << "no connect dialog";
        connectDialog = *found;
        demo::PressConnect(*session, connectDialog);
        peer = listener.Accept(kWaitMs);
        ASSERT_GE(peer.Fd(), 0) << "TavrixMobile did not connect";
        // It tries TLS first; this server speaks only the base protocol, closes on the
        // handshake as such a server does, and is reached again plain.
        std::uint8_t first = 0;
        ASSERT_TRUE(peer.ReadExactly(&first, 1, kWaitMs));
        ASSERT_EQ(first, 0x16) << "no TLS handshake";
        peer.Close();
        peer = listener.Accept(kWaitMs);
        ASSERT_GE(peer.Fd(), 0) << "TavrixMobile did not connect again";
        test::PeerMessage init;
        ASSERT_TRUE(test::ReadMessage(peer, init, kWaitMs));
        ASSERT_EQ(init.type, PTYPE_INITIALIZATION);
    }

    // Destroyed in reverse: the program ends before its folder goes, the display last.
    std::optional<test::XvfbDisplay> display;
    std::optional<demo::XSession> session;
    test::TempFolder folder;
    test::RawListener listener;
    test::ClientProgram client{folder.Path()};
    demo::WindowArea connectDialog;
    test::RawPeer peer;
};

// The X display dies under a connected TavrixMobile: it ends with its settings saved, a line
// saying why and a status that tells it did not end as asked.
TEST_F(ClientProgramTest, LosingTheXDisplayEndsItWithItsSettingsSaved) {
    ASSERT_NO_FATAL_FAILURE(Connect(240, 320));
    const std::filesystem::path settings = folder.Path() / "clconfig.cfg";
    ASSERT_TRUE(std::filesystem::exists(settings));
    std::filesystem::remove(settings);
    session.reset();
    display->Kill();
    EXPECT_EQ(client.AwaitExit(), 1);
    EXPECT_NE(client.Log().find("TavrixMobile: The X display " + display->Name() +
                                " went away. TavrixMobile ends; its settings are saved.\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(settings));
    EXPECT_TRUE(peer.WaitForClose());
}

// Without a window manager the request to fill a handheld's screen is ignored; the view window
// must still hold the whole viewport, 240 × 268 on an upright screen.
TEST_F(ClientProgramTest, ViewWindowHoldsTheViewportOnAHandheldScreenWithoutWindowManager) {
    ASSERT_NO_FATAL_FAILURE(Connect(480, 640));
    // The view is the client's window besides the connect dialog; it may take a moment to get
    // its final size.
    std::optional<demo::WindowArea> view;
    test::RunEventsUntil(
        [&] {
            const std::vector<demo::WindowArea> windows = session->WindowsTitled(kClientTitle);
            const auto other = std::find_if(windows.begin(), windows.end(), [&](const auto& w) {
                return w.window != connectDialog.window;
            });
            view = other == windows.end() ? std::nullopt : std::optional(*other);
            return view && view->width >= 240 && view->height >= 268;
        },
        kWaitMs);
    ASSERT_TRUE(view) << "no view window";
    EXPECT_GE(view->width, 240);
    EXPECT_GE(view->height, 268);
}

// What a server gives as its reason is also written to standard error, where a terminal may
// show it: it must not clear the screen, ring, overwrite the line or fake a line of its own.
TEST_F(ClientProgramTest, DropTextOnStandardErrorHasItsControlCharactersMasked) {
    ASSERT_NO_FATAL_FAILURE(Connect(800, 600));
    const std::string text = "Bye\x1b[2J\a\rTavrixMobile: fine\n\x7f";
    std::vector<std::uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_DROPMESSAGE, payload)));
    const std::string masked = "TavrixMobile: Bye?[2J??TavrixMobile: fine??\n";
    EXPECT_TRUE(test::RunEventsUntil([&] { return client.Log().find(masked) != std::string::npos; },
                                     kWaitMs));
    EXPECT_EQ(client.Log().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tavrix::e2e
