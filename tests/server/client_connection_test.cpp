#include "client_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_session.h"
#include "event_loop.h"
#include "loopback.h"
#include "memory_capture.h"
#include "peer_inbox.h"
#include "request_recorder.h"
#include "server_parts.h"
#include "server_settings.h"
#include "sign_in.h"
#include "status_recorder.h"
#include "tick_count.h"

namespace tavrix::server {
namespace {

using test::MessageBytes;
using test::PeerMessage;
using test::RawPeer;
using test::RunEventsFor;
using test::RunEventsUntil;

constexpr int kDesktopWidth = 640;
constexpr int kDesktopHeight = 480;

// The handheld's sign-in, for a view of 320 x 188 at (10, 20), sequence 7.
std::vector<std::uint8_t> InitializationBytes(const std::string& password) {
    return test::InitializationMessage(password, ViewRequest{10, 20, 320, 188, 7, 0});
}

// The server's connection code with a desktop in memory and a listening socket on a free
// loopback port; raw peers play the handheld.
class ClientConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.settings.magic = SETTINGS_MAGIC;
        server.settings.blockSize = 64;
        server.settings.useJpeg = 1;
        std::strcpy(server.settings.password, "secret");
        ASSERT_TRUE(server.capture.RebuildCapture());
        server.connection.ListenIfIdle(0);
        port = server.connection.ListeningPort();
        ASSERT_GT(port, 0);
    }

    void TearDown() override { platform::ShiftTickCount(0); }

    RawPeer Connect() {
        RawPeer peer;
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(RunEventsUntil([&] { return server.connection.HasClientConnection(); }));
        return peer;
    }

    RawPeer SignedIn() {
        RawPeer peer = Connect();
        EXPECT_TRUE(peer.Write(InitializationBytes("secret")));
        EXPECT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
        PeerMessage reply;
        EXPECT_TRUE(test::ReadMessage(peer, reply));
        EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
        return peer;
    }

    // The server ends the connection; the peer sees the close.
    void ExpectDropped(RawPeer& peer) {
        EXPECT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
        EXPECT_FALSE(server.connection.IsConnected());
        EXPECT_TRUE(peer.WaitForClose());
    }

    std::string LastReport() const { return reports.lines.empty() ? "" : reports.lines.back(); }

    platform::MemoryCapture desktop{kDesktopWidth, kDesktopHeight};
    StatusRecorder reports;
    ServerParts<> server{desktop, &reports};
    int port = 0;
};

// The server listens on IPv6 and IPv4 at once: a handheld of [::1] signs in as one of 127.0.0.1
// does, and peers of both wait side by side.
TEST_F(ClientConnectionTest, PeersOfIpv6AndIpv4SignInAlike) {
    RawPeer ipv6;
    ipv6.SetSourceAddress("::1");
    ASSERT_TRUE(ipv6.Connect(port));
    RawPeer ipv4;
    ASSERT_TRUE(ipv4.Connect(port));
    ASSERT_TRUE(RunEventsUntil([&] { return server.connection.ConnectionCount() == 2; }));
    ASSERT_TRUE(ipv6.Write(InitializationBytes("secret")));
    ASSERT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
    PeerMessage reply;
    ASSERT_TRUE(test::ReadMessage(ipv6, reply));
    EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
    // The first to sign in is the client; the other waiting connection is closed.
    EXPECT_TRUE(ipv4.WaitForClose());
    std::vector<std::uint8_t> request(sizeof(ViewRequest));
    WriteRecord(ViewRequest{0, 0, 240, 268, 9, 0}, request.data());
    ASSERT_TRUE(ipv6.Write(MessageBytes(PTYPE_CLIENTSETTINGS, request)));
    EXPECT_TRUE(RunEventsUntil([&] { return PendingSequence(server.capture) == 9; }));
}

TEST_F(ClientConnectionTest, SignInRepliesWithTheDesktopAndHandsOverTheView) {
    RawPeer peer = Connect();
    server.connection.SentByteCounter() = 0;
    ASSERT_TRUE(peer.Write(InitializationBytes("secret")));
    ASSERT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
    // A handheld's connection is reported once its first bytes show it is one.
    EXPECT_EQ(reports.lines, std::vector<std::string>{"Connected to client."});

    PeerMessage reply;
    ASSERT_TRUE(test::ReadMessage(peer, reply));
    ASSERT_EQ(reply.type, PTYPE_SERVERREPLY);
    ASSERT_EQ(reply.payload.size(), sizeof(ServerReply));
    const auto values = ReadRecord<ServerReply>(reply.payload.data());
    EXPECT_EQ(values.blockSize, 64);
    EXPECT_EQ(values.desktopWidth, kDesktopWidth);
    EXPECT_EQ(values.desktopHeight, kDesktopHeight);
    EXPECT_EQ(values.useJpeg, 1);
    EXPECT_EQ(server.connection.SentByteCounter(), 24);

    const std::optional<ViewRequest> pending = server.capture.PendingView();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->x, 10);
    EXPECT_EQ(pending->y, 20);
    EXPECT_EQ(pending->width, 320);
    EXPECT_EQ(pending->height, 188);
    EXPECT_EQ(pending->sequence, 7);

    // Signing in again answers again and replaces the view.
    ASSERT_TRUE(peer.Write(InitializationBytes("secret")));
    ASSERT_TRUE(RunEventsUntil([&] { return peer.Readable(); }));
    ASSERT_TRUE(test::ReadMessage(peer, reply));
    EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
    EXPECT_TRUE(server.connection.IsConnected());
}

TEST_F(ClientConnectionTest, PasswordFailuresGoToTheClientOnly) {
    struct Case {
        const char* serverPassword;
        const char* clientPassword;
        const char* dropText;
    };
    const Case cases[] = {
        {"secret", "wrong", "Invalid password."},
        {"secret", "", "Invalid password."},
        {"", "", "Server has no password set."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clientPassword);
        std::strcpy(server.settings.password, c.serverPassword);
        RawPeer peer = Connect();
        reports.lines.clear();
        ASSERT_TRUE(peer.Write(InitializationBytes(c.clientPassword)));
        PeerMessage drop;
        ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
        ASSERT_TRUE(test::ReadMessage(peer, drop));
        EXPECT_EQ(drop.type, PTYPE_DROPMESSAGE);
        EXPECT_EQ(std::string(drop.payload.begin(), drop.payload.end()),
                  std::string(c.dropText) + '\0');
        EXPECT_TRUE(peer.WaitForClose());
        // The sign-in's first bytes show a handheld, whose connection is reported; nothing else.
        EXPECT_EQ(reports.lines, std::vector<std::string>{"Connected to client."});
        EXPECT_FALSE(server.connection.IsConnected());
    }
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// Every message that breaks the rules is reported in the status line and ends the connection.
TEST_F(ClientConnectionTest, BrokenRulesAreReportedAndEndTheConnection) {
    struct Case {
        bool signedIn;
        std::vector<std::uint8_t> message;
        std::string report;
    };
    const std::vector<Case> cases = {
        {false, MessageBytes(PTYPE_INITIALIZATION, std::vector<std::uint8_t>(35)),
         "Bad PTYPE_INITIALIZATION (35)"},
        {false, MessageBytes(PTYPE_CLIENTSETTINGS, std::vector<std::uint8_t>(20)),
         "Bad PTYPE_CLIENTSETTINGS (20)"},
        {true, MessageBytes(PTYPE_CLIENTSETTINGS, std::vector<std::uint8_t>(19)),
         "Bad PTYPE_CLIENTSETTINGS (19)"},
        {false, MessageBytes(PTYPE_REQUESTFULLSHOT, {}), "Bad PTYPE_REQUESTFULLSHOT"},
        {true, MessageBytes(PTYPE_MOUSEINPUT, std::vector<std::uint8_t>(13)),
         "Bad PTYPE_MOUSEINPUT (13)"},
        {false, MessageBytes(PTYPE_MOUSEINPUT, std::vector<std::uint8_t>(12)),
         "Bad PTYPE_MOUSEINPUT (12)"},
        {true, MessageBytes(PTYPE_KEYINPUT, std::vector<std::uint8_t>(3)),
         "Bad PTYPE_KEYINPUT (3)"},
        {false, MessageBytes(PTYPE_VERIFYBLOCKS, std::vector<std::uint8_t>(4)),
         "PTYPE_VERIFYBLOCKS while not connected"},
        {true, MessageBytes(PTYPE_DROPMESSAGE, {}), "NULL drop message"},
        {false, MessageBytes(PTYPE_DROPMESSAGE, Bytes(std::string("100% gone") + '\0' + "x")),
         "100% gone"},
        {true, MessageBytes(PTYPE_DROPMESSAGE, std::vector<std::uint8_t>(256, 'a')),
         "Bad drop message"},
        {true, MessageBytes(PTYPE_BLOCKUPDATE, {}), "Unknown message type (7, 0)"},
        {false, MessageBytes(12, std::vector<std::uint8_t>(3)), "Unknown message type (12, 3)"},
        {true, test::HeaderBytes(PTYPE_VERIFYBLOCKS, kMaxPayloadFromClient + 1),
         "Message too long (5, 1048641)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        RawPeer peer = c.signedIn ? SignedIn() : Connect();
        ASSERT_TRUE(peer.Write(c.message));
        ExpectDropped(peer);
        EXPECT_EQ(LastReport(), c.report);
    }
}

TEST_F(ClientConnectionTest, SignedInRequestsReachTheirHandlers) {
    std::vector<MouseInput> mice;
    std::vector<KeyInput> keys;
    int previews = 0;
    server.requests.sendScreenPreview = [&] { ++previews; };
    server.requests.injectMouse = [&](const MouseInput& m) { mice.push_back(m); };
    server.requests.injectKey = [&](const KeyInput& k) { keys.push_back(k); };
    RawPeer peer = SignedIn();
    std::vector<std::uint8_t> mouse(sizeof(MouseInput));
    WriteRecord(MouseInput{5, 6, kLeftButton}, mouse.data());
    std::vector<std::uint8_t> key(sizeof(KeyInput));
    WriteRecord(KeyInput{0x41, kShiftModifier}, key.data());
    ASSERT_TRUE(peer.Write(MessageBytes(PTYPE_MOUSEINPUT, mouse)));
    ASSERT_TRUE(peer.Write(MessageBytes(PTYPE_KEYINPUT, key)));
    ASSERT_TRUE(peer.Write(MessageBytes(PTYPE_REQUESTFULLSHOT, {1, 2, 3})));
    // A version table of the wrong length is ignored; the connection stays.
    ASSERT_TRUE(peer.Write(MessageBytes(PTYPE_VERIFYBLOCKS, std::vector<std::uint8_t>(3))));
    ASSERT_TRUE(RunEventsUntil([&] { return previews == 1; }));
    RunEventsFor(50);
    ASSERT_EQ(mice.size(), 1u);
    EXPECT_EQ(mice[0].x, 5);
    EXPECT_EQ(mice[0].buttons, kLeftButton);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].virtualKey, 0x41);
    EXPECT_TRUE(server.connection.IsConnected());
    EXPECT_TRUE(server.connection.HasClientConnection());
}

// Whatever the client left pressed on the desktop is undone however its connection ends.
TEST_F(ClientConnectionTest, EveryEndOfAConnectionIsAnnouncedOnce) {
    int ends = 0;
    server.requests.onConnectionEnd = [&] { ++ends; };
    {
        RawPeer peer = SignedIn();
        peer.Close();
        ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
        EXPECT_EQ(ends, 1);
    }
    {
        RawPeer peer = SignedIn();
        ASSERT_TRUE(peer.Write(MessageBytes(PTYPE_KEYINPUT, {1})));
        ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
        EXPECT_EQ(ends, 2);
    }
    {
        RawPeer peer = SignedIn();
        server.connection.DisableNetwork();
        EXPECT_EQ(ends, 3);
        server.connection.DisableNetwork();
        EXPECT_EQ(ends, 3);
    }
}

TEST_F(ClientConnectionTest, ASecondClientIsRefusedWhileTheFirstKeepsWorking) {
    RawPeer first = SignedIn();
    RawPeer second;
    ASSERT_TRUE(second.Connect(port));
    EXPECT_TRUE(RunEventsUntil([&] { return second.WaitForClose(0); }));
    RunEventsFor(50);
    EXPECT_TRUE(server.connection.IsConnected());
    std::vector<std::uint8_t> request(sizeof(ViewRequest));
    WriteRecord(ViewRequest{0, 0, 240, 268, 9, 0}, request.data());
    ASSERT_TRUE(first.Write(MessageBytes(PTYPE_CLIENTSETTINGS, request)));
    ASSERT_TRUE(RunEventsUntil([this] { return PendingSequence(server.capture) == 9; }));
    EXPECT_TRUE(server.connection.IsConnected());
}

// The loopback address of peer number i: 127.0.0.(i + 1).
std::string LoopbackAddress(std::size_t i) {
    return "127.0.0." + std::to_string(i + 1);
}

// A peer that connects and never signs in cannot keep the client out: a few connections wait
// for their sign-in side by side, and the first to sign in is the client.
TEST_F(ClientConnectionTest, ConnectionsWaitSideBySideAndTheFirstToSignInIsTheClient) {
    const auto accepted = [this] { return server.connection.ConnectionCount(); };
    std::vector<RawPeer> waiting(kMaxWaitingConnections);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        waiting[i].SetSourceAddress(LoopbackAddress(i));
        ASSERT_TRUE(waiting[i].Connect(port));
    }
    ASSERT_TRUE(RunEventsUntil([&] { return accepted() == kMaxWaitingConnections; }));

    // One more than may wait is turned away while the others are young, though it knows the
    // password. (The clock is set back, so they are young however slow this machine is.)
    platform::ShiftTickCount(0u - 60000u);
    RawPeer beyond;
    beyond.SetSourceAddress(LoopbackAddress(kMaxWaitingConnections));
    ASSERT_TRUE(beyond.Connect(port));
    ASSERT_TRUE(beyond.Write(InitializationBytes("secret")));
    ASSERT_TRUE(RunEventsUntil([&] { return beyond.Readable(); }));
    PeerMessage message;
    EXPECT_FALSE(test::ReadMessage(beyond, message));
    EXPECT_EQ(accepted(), kMaxWaitingConnections);

    // A waiting one that breaks the rules is dropped alone.
    ASSERT_TRUE(waiting[0].Write(MessageBytes(PTYPE_KEYINPUT, std::vector<std::uint8_t>(4))));
    ASSERT_TRUE(RunEventsUntil([&] { return waiting[0].Readable(); }));
    EXPECT_TRUE(waiting[0].WaitForClose());
    EXPECT_EQ(LastReport(), "Bad PTYPE_KEYINPUT (4)");
    EXPECT_TRUE(server.connection.HasClientConnection());

    // The last to connect signs in first: it is the client, and the others still waiting are
    // closed at once and silently, long before their sign-in deadline.
    reports.lines.clear();
    ASSERT_TRUE(waiting.back().Write(InitializationBytes("secret")));
    ASSERT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
    PeerMessage reply;
    ASSERT_TRUE(test::ReadMessage(waiting.back(), reply));
    EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
    for (std::size_t i = 1; i + 1 < waiting.size(); ++i) {
        EXPECT_TRUE(waiting[i].WaitForClose()) << "waiting connection " << i;
    }
    // The one report is of the handheld whose sign-in came.
    EXPECT_EQ(reports.lines, std::vector<std::string>{"Connected to client."});
    EXPECT_TRUE(server.connection.IsConnected());
}

// When every place is taken, a newcomer takes the place of the longest-waiting connection, and an
// address that holds half of the places takes the place of its own oldest one.
TEST_F(ClientConnectionTest, ANewcomerTakesThePlaceOfTheLongestWaiting) {
    const auto accepted = [this] {
        return static_cast<std::size_t>(server.connection.ConnectionCount());
    };
    const std::array<const char*, kMaxWaitingConnections> from = {"127.0.0.2", "127.0.0.1",
                                                                  "127.0.0.3", "127.0.0.1"};
    std::vector<RawPeer> waiting(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) {
        waiting[i].SetSourceAddress(from[i]);
        ASSERT_TRUE(waiting[i].Connect(port));
        ASSERT_TRUE(RunEventsUntil([&] { return accepted() == i + 1; }));
        // The clock moves on: each connection is two seconds older than the next.
        platform::ShiftTickCount(static_cast<std::uint32_t>(i + 1) * 2000);
    }
    const auto stillOpen = [&](std::initializer_list<std::size_t> indices) {
        for (const std::size_t i : indices) {
            EXPECT_FALSE(waiting[i].Readable()) << "waiting connection " << i << " was closed";
        }
    };

    reports.lines.clear();
    RawPeer third;
    third.SetSourceAddress("127.0.0.1");
    ASSERT_TRUE(third.Connect(port));
    ASSERT_TRUE(RunEventsUntil([&] { return !reports.lines.empty(); }));
    EXPECT_TRUE(waiting[1].WaitForClose());
    stillOpen({0, 2, 3});
    EXPECT_EQ(reports.lines,
              (std::vector<std::string>{"Closed a connection from 127.0.0.1 that had not signed "
                                        "in, to make room for a newcomer."}));

    // Another address takes the longest-waiting one's place, and signs in.
    RawPeer owner;
    owner.SetSourceAddress("127.0.0.4");
    ASSERT_TRUE(owner.Connect(port));
    ASSERT_TRUE(owner.Write(InitializationBytes("secret")));
    ASSERT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
    PeerMessage reply;
    ASSERT_TRUE(test::ReadMessage(owner, reply));
    EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
    EXPECT_EQ(reports.lines.at(1),
              "Closed a connection from 127.0.0.2 that had not signed in, to make room for a "
              "newcomer.");
}

// A client that asks for previews and does not read: the first goes at once, the others wait
// behind it as one, which goes once the queue has drained.
TEST_F(ClientConnectionTest, PreviewRequestsBehindQueuedMessagesWaitAsOne) {
    // Far more than the kernel's buffers take from a peer that does not read.
    const std::vector<std::uint8_t> preview(16 << 20, 0x5A);
    int previews = 0;
    int keys = 0;
    server.requests.sendScreenPreview = [&] {
        ++previews;
        server.connection.Send(preview.data(), PTYPE_SCREENPREVIEW,
                               static_cast<std::int32_t>(preview.size()));
    };
    server.requests.injectKey = [&](const KeyInput&) { ++keys; };
    RawPeer peer = SignedIn();
    const std::vector<std::uint8_t> key =
        MessageBytes(PTYPE_KEYINPUT, std::vector<std::uint8_t>(4));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(peer.Write(MessageBytes(PTYPE_REQUESTFULLSHOT, {})));
    }
    ASSERT_TRUE(peer.Write(key));
    ASSERT_TRUE(RunEventsUntil([&] { return keys == 1; }));
    EXPECT_EQ(previews, 1);
    EXPECT_GT(server.connection.PendingSendBytes(), 0u);
    EXPECT_LE(server.connection.PendingSendBytes(), preview.size() + sizeof(MessageHeader));

    test::PeerInbox inbox(peer);
    for (int i = 0; i < 2; ++i) {
        PeerMessage message;
        ASSERT_TRUE(inbox.Next(message, 20000)) << "preview " << i;
        EXPECT_EQ(message.type, PTYPE_SCREENPREVIEW);
        EXPECT_EQ(message.payload.size(), preview.size());
    }
    ASSERT_TRUE(RunEventsUntil([this] { return server.connection.PendingSendBytes() == 0; }));
    EXPECT_EQ(previews, 2);
    EXPECT_TRUE(server.connection.IsConnected());
}

TEST_F(ClientConnectionTest, AClientDroppedForABadMessageLeavesTheNextOneToSignIn) {
    RawPeer first = SignedIn();
    ASSERT_TRUE(first.Write(MessageBytes(PTYPE_MOUSEINPUT, std::vector<std::uint8_t>(13))));
    ExpectDropped(first);
    RawPeer next = Connect();
    EXPECT_FALSE(server.connection.IsConnected());
    std::vector<std::uint8_t> key(sizeof(KeyInput));
    ASSERT_TRUE(next.Write(MessageBytes(PTYPE_KEYINPUT, key)));
    ExpectDropped(next);
    EXPECT_EQ(LastReport(), "Bad PTYPE_KEYINPUT (4)");
}

// A handheld that resets its connection right after its sign-in: the server's reply finds the
// connection gone, and it never becomes the client that keeps everyone else out.
TEST_F(ClientConnectionTest, ASignInWhoseReplyFindsTheConnectionResetLeavesNoClient) {
    RawPeer gone = Connect();
    ASSERT_TRUE(gone.Write(InitializationBytes("secret")));
    const linger reset{.l_onoff = 1, .l_linger = 0};
    ASSERT_EQ(setsockopt(gone.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    gone.Close();
    ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
    EXPECT_FALSE(server.connection.IsConnected());
    RawPeer next = SignedIn();
    EXPECT_TRUE(server.connection.IsConnected());
}

TEST_F(ClientConnectionTest, ClosingReportsOnlyAfterSignIn) {
    RawPeer early = Connect();
    ASSERT_TRUE(early.Write(test::HeaderBytes(PTYPE_INITIALIZATION, 36)));
    ASSERT_TRUE(RunEventsUntil([&] { return !reports.lines.empty(); }));
    early.Close();
    ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
    EXPECT_EQ(reports.lines, std::vector<std::string>{"Connected to client."});

    RawPeer late = SignedIn();
    late.Close();
    ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
    EXPECT_EQ(LastReport(), "Disconnected.");
    EXPECT_FALSE(server.connection.IsConnected());
}

TEST_F(ClientConnectionTest, AClientThatNeverSignsInIsDropped) {
    RawPeer silent = Connect();
    ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); },
                               kSignInDeadlineMs + 5000));
    EXPECT_TRUE(silent.WaitForClose());
    EXPECT_EQ(LastReport(), "Client did not sign in within 10 seconds.");
}

TEST_F(ClientConnectionTest, DisablingTheNetworkDropsTheClientSilently) {
    RawPeer peer = SignedIn();
    reports.lines.clear();
    server.connection.DisableNetwork();
    EXPECT_FALSE(server.connection.IsConnected());
    EXPECT_FALSE(server.connection.HasClientConnection());
    EXPECT_EQ(server.connection.ListeningPort(), 0);
    EXPECT_TRUE(peer.WaitForClose());
    EXPECT_TRUE(reports.lines.empty());
    // Nothing listens again until networking is enabled.
    server.connection.ListenIfIdle(0);
    EXPECT_EQ(server.connection.ListeningPort(), 0);
    server.connection.EnableNetwork();
    server.connection.ListenIfIdle(0);
    EXPECT_GT(server.connection.ListeningPort(), 0);
}

// A port another program holds is listened on once it is free, with no further call.
TEST_F(ClientConnectionTest, ATakenPortIsTriedAgainUntilItIsFree) {
    server.connection.DisableNetwork();
    server.connection.EnableNetwork();
    auto holder = std::make_unique<test::RawListener>();
    const int taken = holder->Port();
    server.connection.ListenIfIdle(taken);
    EXPECT_EQ(server.connection.ListeningPort(), 0);
    EXPECT_EQ(server.connection.ListenProblem(),
              "Port " + std::to_string(taken) +
                  " is in use by another program: TavrixServer listens as soon as it is free.");
    holder.reset();
    EXPECT_TRUE(RunEventsUntil([&] { return server.connection.ListeningPort() == taken; }));
    EXPECT_EQ(server.connection.ListenProblem(), "");
}

TEST_F(ClientConnectionTest, APortAboveTheRangeIsNeverListenedOn) {
    server.connection.DisableNetwork();
    server.connection.EnableNetwork();
    server.connection.ListenIfIdle(65536 + port);
    EXPECT_EQ(server.connection.ListeningPort(), 0);
}

}  // namespace
}  // namespace tavrix::server
