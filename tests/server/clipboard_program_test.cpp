// The real TavrixServer on a private X display and a fast session's client written here: what
// xclip copies on the desktop reaches the client, from the text held at the sign-in on, and the
// client's text is what xclip and xsel paste there.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clipboard_tool.h"
#include "event_loop.h"
#include "loopback.h"
#include "server_program.h"
#include "server_settings_writer.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "wire_protocol.h"
#include "xvfb_display.h"

namespace tavrix::server {
namespace {

using test::PeerMessage;
using test::RawPeer;

constexpr int kWaitMs = 20000;

// What a clipboard message says: its text, or for the header alone, "too large".
std::string TextOf(const PeerMessage& message) {
    EXPECT_GE(message.payload.size(), sizeof(ClipboardHeader));
    const auto header = ReadRecord<ClipboardHeader>(message.payload.data());
    if (header.textLength > kMaxClipboardText) {
        EXPECT_EQ(message.payload.size(), sizeof(ClipboardHeader));
        return "too large";
    }
    return std::string(message.payload.begin() + sizeof(ClipboardHeader), message.payload.end());
}

class ClipboardProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        port = test::WriteServerSettings(folder.Path(), "open sesame");
        ASSERT_TRUE(server.Start(display.Name()));
    }

    void TearDown() override { EXPECT_TRUE(server.Terminate()) << server.Log(); }

    bool Copy(const std::string& text) {
        return test::CopyWith("xclip",
                              {"-display", display.Name(), "-selection", "clipboard", "-i"}, text);
    }

    // Signs in as a fast session's client, once the server listens, up to its reply.
    void SignInFastSession() {
        peer = RawPeer();
        ASSERT_TRUE(test::RunEventsUntil([&] { return peer.Connect(port); }, kWaitMs));
        ASSERT_TRUE(peer.Write(test::InitializationMessage(
            "open sesame", ViewRequest{0, 0, 160, 120, 1, kFastSessionAsk})));
        PeerMessage grant;
        ASSERT_TRUE(test::ReadMessage(peer, grant, kWaitMs)) << server.Log();
        ASSERT_EQ(grant.type, PTYPE_SESSIONGRANT);
        EXPECT_NE(ReadRecord<SessionGrant>(grant.payload.data()).features & kGrantClipboard, 0);
        PeerMessage reply;
        ASSERT_TRUE(test::ReadMessage(peer, reply, kWaitMs));
        ASSERT_EQ(reply.type, PTYPE_SERVERREPLY);
    }

    // Sends text as the client's clipboard.
    bool SendClipboard(const std::string& text) {
        std::vector<std::uint8_t> payload(sizeof(ClipboardHeader) + text.size());
        WriteRecord(ClipboardHeader{static_cast<std::uint32_t>(text.size())}, payload.data());
        std::copy(text.begin(), text.end(), payload.begin() + sizeof(ClipboardHeader));
        return peer.Write(test::MessageBytes(PTYPE_CLIPBOARDTEXT, payload));
    }

    // Waits until the desktop's clipboard (or its primary selection) pastes `text`.
    bool Pastes(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& text) {
        std::optional<std::string> pasted;
        test::RunEventsUntil(
            [&] {
                pasted = test::PasteWith(program, arguments);
                return pasted == text;
            },
            kWaitMs);
        return pasted == text;
    }

    // The text of the next clipboard message, passing over the pictures before it.
    std::string NextClipboardText() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        PeerMessage message;
        while (std::chrono::steady_clock::now() < deadline &&
               test::ReadMessage(peer, message, kWaitMs)) {
            if (message.type == PTYPE_CLIPBOARDTEXT) {
                return TextOf(message);
            }
        }
        ADD_FAILURE() << "no clipboard text came";
        return {};
    }

    test::XvfbDisplay display{320, 240};
    test::TempFolder folder;
    test::ServerProgram server{folder.Path()};
    int port = 0;
    RawPeer peer;
};

TEST_F(ClipboardProgramTest, TextCrossesBothWaysWhileAFastSessionIsSignedIn) {
    ASSERT_TRUE(Copy("copied before the sign-in"));
    ASSERT_NO_FATAL_FAILURE(SignInFastSession());

    EXPECT_EQ(NextClipboardText(), "copied before the sign-in");
    const std::string text =
        "\xC3\xA9\xE2\x82\xAC\xC3\x9F \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5"
        "\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD";
    ASSERT_TRUE(Copy(text));
    EXPECT_EQ(NextClipboardText(), text);
    ASSERT_TRUE(Copy(std::string(2 << 20, 'x')));
    EXPECT_EQ(NextClipboardText(), "too large");

    // The client's text becomes the desktop's clipboard and primary selection.
    const std::string phone = "from the phone \xE2\x82\xAC";
    ASSERT_TRUE(SendClipboard(phone));
    EXPECT_TRUE(
        Pastes("xclip", {"-display", display.Name(), "-selection", "clipboard", "-o"}, phone));
    EXPECT_TRUE(Pastes("xsel", {"--display", display.Name(), "-p", "-o"}, phone));
}

// What the last client copied is still the desktop's clipboard when the next one signs in: it
// is sent that text as it would be another program's.
TEST_F(ClipboardProgramTest, TheNextClientIsSentWhatTheLastOneCopied) {
    ASSERT_NO_FATAL_FAILURE(SignInFastSession());
    const std::string phone = "from the first phone \xE2\x82\xAC";
    ASSERT_TRUE(SendClipboard(phone));
    ASSERT_TRUE(
        Pastes("xclip", {"-display", display.Name(), "-selection", "clipboard", "-o"}, phone));
    // Until the server has seen the first client go, it turns a newcomer away.
    peer = RawPeer();
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return server.Log().find("Disconnected.") != std::string::npos; }, kWaitMs))
        << server.Log();
    ASSERT_NO_FATAL_FAILURE(SignInFastSession());
    EXPECT_EQ(NextClipboardText(), phone);
}

}  // namespace
}  // namespace tavrix::server
