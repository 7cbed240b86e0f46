// The clipboard relay between a desktop clipboard of the test's own and a recorded channel: what
// the desktop copies reaches the client only while it is watched for a client whose grant named
// the clipboard, the client's text reaches the desktop, and a client that does not read is sent
// only the latest text.
#include "clipboard_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture_session.h"
#include "client_connection.h"
#include "desktop_requests.h"
#include "event_loop.h"
#include "loopback.h"
#include "memory_capture.h"
#include "memory_clipboard.h"
#include "peer_inbox.h"
#include "recording_channel.h"
#include "server_settings.h"
#include "sign_in.h"
#include "status_report.h"
#include "wire_protocol.h"

namespace tavrix::server {
namespace {

using test::MemoryClipboard;

// The messages as lines: the text each carries, or the length a textless one announces.
std::vector<std::string> Texts(const std::vector<SentPacket>& sent) {
    std::vector<std::string> texts;
    for (const SentPacket& packet : sent) {
        EXPECT_EQ(packet.type, PTYPE_CLIPBOARDTEXT);
        EXPECT_GE(packet.payload.size(), sizeof(ClipboardHeader));
        const auto header = ReadRecord<ClipboardHeader>(packet.payload.data());
        const std::string text(packet.payload.begin() + sizeof(ClipboardHeader),
                               packet.payload.end());
        EXPECT_EQ(header.textLength > kMaxClipboardText ? 0 : header.textLength, text.size());
        texts.push_back(header.textLength > kMaxClipboardText
                            ? "too large: " + std::to_string(header.textLength)
                            : text);
    }
    return texts;
}

using Texts_ = std::vector<std::string>;

class ClipboardRelayTest : public ::testing::Test {
protected:
    MemoryClipboard clipboard;
    RecordingChannel channel;
    ClipboardRelay relay{&clipboard};
};

TEST_F(ClipboardRelayTest, TheDesktopsTextGoesToTheGrantedClientOnlyWhileItIsSignedIn) {
    clipboard.Copy("before anyone signed in");
    EXPECT_FALSE(clipboard.Watched());

    // A grant without the clipboard: nothing watched, nothing sent, nothing offered.
    relay.Start(kGrantWheel | kGrantPreviewSize, channel);
    EXPECT_FALSE(clipboard.Watched());
    relay.Offer("ignored");
    EXPECT_TRUE(clipboard.offers.empty());

    // Signed in with it: what the clipboard holds comes at once, then each change.
    relay.Start(kGrantClipboard, channel);
    clipboard.Copy("h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD");
    clipboard.Copy(std::string(kMaxClipboardText, 'x'));
    clipboard.Copy(std::string(kMaxClipboardText + 1, 'y'));
    EXPECT_EQ(Texts(channel.sent),
              (Texts_{"before anyone signed in", "h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD",
                      std::string(kMaxClipboardText, 'x'), "too large: 1048577"}));

    // The client's text becomes the desktop's.
    relay.Offer("from the phone");
    EXPECT_EQ(clipboard.offers, Texts_{"from the phone"});

    // Signed out: the watch ends, and what is copied then goes nowhere.
    channel.sent.clear();
    relay.Stop();
    EXPECT_FALSE(clipboard.Watched());
    clipboard.Copy("after");
    relay.Offer("late");
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_EQ(clipboard.offers, Texts_{"from the phone"});

    // A new sign-in is told what the clipboard holds again.
    relay.Start(kGrantClipboard, channel);
    EXPECT_EQ(Texts(channel.sent), Texts_{"after"});
}

TEST_F(ClipboardRelayTest, AnEmptyClipboardSendsNothingAtSignIn) {
    relay.Start(kGrantClipboard, channel);
    EXPECT_TRUE(clipboard.Watched());
    EXPECT_TRUE(channel.sent.empty());
}

// While earlier messages still wait, changes are held back and only the last goes once the
// queue empties.
TEST_F(ClipboardRelayTest, AClientThatDoesNotReadGetsOnlyTheLatestText) {
    relay.Start(kGrantClipboard, channel);
    channel.pending = 100;
    clipboard.Copy("one");
    clipboard.Copy("two");
    clipboard.Copy(std::string(kMaxClipboardText + 5, 'z'));
    clipboard.Copy("three");
    EXPECT_TRUE(channel.sent.empty());
    channel.pending = 0;
    relay.OnSendQueueDrained();
    relay.OnSendQueueDrained();
    EXPECT_EQ(Texts(channel.sent), Texts_{"three"});

    // What is held back when the client goes is never sent.
    channel.sent.clear();
    channel.pending = 100;
    clipboard.Copy("four");
    relay.Stop();
    channel.pending = 0;
    relay.OnSendQueueDrained();
    EXPECT_TRUE(channel.sent.empty());
}

// A desktop without a clipboard: nothing to watch, nothing to offer to.
TEST(ClipboardRelay, WithoutAClipboardNothingHappens) {
    ClipboardRelay relay(nullptr);
    RecordingChannel channel;
    EXPECT_FALSE(relay.ReachesClipboard());
    relay.Start(kGrantClipboard, channel);
    relay.Offer("text");
    relay.OnSendQueueDrained();
    relay.Stop();
    EXPECT_TRUE(channel.sent.empty());
}

// The program's own objects over loopback: the connection, the desktop's requests and the relay.
class ClipboardOverLoopbackTest : public ::testing::Test {
protected:
    ClipboardOverLoopbackTest() {
        settings.magic = SETTINGS_MAGIC;
        settings.blockSize = 32;
        std::strcpy(settings.password, "secret");
        connection.EnableNetwork();
        connection.ListenIfIdle(0);
    }
    ~ClipboardOverLoopbackTest() override { connection.DisableNetwork(); }

    // Signs in and reads the grant, if one comes, and the reply: the types of what came.
    std::vector<std::uint32_t> SignIn(std::uint16_t reserved) {
        std::vector<std::uint32_t> types;
        EXPECT_TRUE(peer.Connect(connection.ListeningPort()));
        EXPECT_TRUE(peer.Write(test::InitializationMessage("secret", {0, 0, 64, 48, 1, reserved})));
        test::PeerMessage message;
        while (inbox.Next(message)) {
            types.push_back(message.type);
            if (message.type == PTYPE_SESSIONGRANT) {
                granted = ReadRecord<SessionGrant>(message.payload.data()).features;
            }
            if (message.type == PTYPE_SERVERREPLY) {
                break;
            }
        }
        return types;
    }

    ServerSettings settings{};
    StatusReport status;
    platform::MemoryCapture desktop{64, 48};
    CaptureSession capture{settings, &desktop};
    MemoryClipboard clipboard;
    ClipboardRelay relay{&clipboard};
    DesktopRequests requests{status, capture, nullptr, &relay};
    ClientConnection connection{settings, status, capture, requests};
    test::RawPeer peer;
    test::PeerInbox inbox{peer};
    std::uint16_t granted = 0;
};

TEST_F(ClipboardOverLoopbackTest, AFastSessionsClientAndTheDesktopShareTheClipboard) {
    const std::string text =
        "\xC3\xA9\xE2\x82\xAC\xC3\x9F \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
        "\xE4\xBD\xA0\xE5\xA5\xBD";
    clipboard.Copy("copied before the sign-in");
    EXPECT_EQ(SignIn(kFastSessionAsk),
              (std::vector<std::uint32_t>{PTYPE_SESSIONGRANT, PTYPE_SERVERREPLY}));
    EXPECT_EQ(granted, kGrantClipboard | kGrantPreviewSize);

    // What the clipboard held comes right after the reply, then what the desktop copies.
    test::PeerMessage message;
    ASSERT_TRUE(inbox.Next(message));
    EXPECT_EQ(Texts({{message.type, message.payload}}), Texts_{"copied before the sign-in"});
    clipboard.Copy(text);
    ASSERT_TRUE(inbox.Next(message));
    EXPECT_EQ(Texts({{message.type, message.payload}}), Texts_{text});

    // The client's text becomes the desktop's.
    const std::string phone = "from the phone";
    std::vector<std::uint8_t> payload(sizeof(ClipboardHeader) + phone.size());
    WriteRecord(ClipboardHeader{static_cast<std::uint32_t>(phone.size())}, payload.data());
    std::copy(phone.begin(), phone.end(), payload.begin() + sizeof(ClipboardHeader));
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_CLIPBOARDTEXT, payload)));
    EXPECT_TRUE(test::RunEventsUntil([&] { return !clipboard.offers.empty(); }));
    EXPECT_EQ(clipboard.offers, Texts_{phone});

    // The client goes: the clipboard is no longer watched.
    peer.Close();
    EXPECT_TRUE(test::RunEventsUntil([&] { return !clipboard.Watched(); }));
}

TEST_F(ClipboardOverLoopbackTest, ABaseSessionNeverWatchesTheClipboard) {
    clipboard.Copy("held");
    EXPECT_EQ(SignIn(0), std::vector<std::uint32_t>{PTYPE_SERVERREPLY});
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_FALSE(clipboard.Watched());
}

}  // namespace
}  // namespace tavrix::server
