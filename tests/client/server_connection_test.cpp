#include "server_connection.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "fake_server.h"
#include "password_digest.h"
#include "process_memory.h"
#include "remote_frame.h"
#include "view_state.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::client::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tavrix::test::HeaderBytes;

Bytes Text(const std::string& text, bool withZero = true) {
    Bytes bytes(text.begin(), text.end());
    if (withZero) {
        bytes.push_back(0);
    }
    return bytes;
}

Bytes BlockHeaderBytes(std::uint16_t imageLength, std::size_t totalLength) {
    Bytes payload(totalLength, 0);
    WriteRecord(BlockUpdateHeader{0, 1, 0, imageLength, 0}, payload.data());
    return payload;
}

Bytes PreviewHeaderBytes(std::uint32_t imageLength, std::size_t totalLength) {
    Bytes payload(totalLength, 0);
    WriteRecord(PreviewHeader{imageLength}, payload.data());
    return payload;
}

InitializationPayload ReadInit(const WireMessage& message) {
    EXPECT_EQ(message.type, PTYPE_INITIALIZATION);
    EXPECT_EQ(message.payload.size(), sizeof(InitializationPayload));
    InitializationPayload init{};
    if (message.payload.size() == sizeof(init)) {
        init = ReadRecord<InitializationPayload>(message.payload.data());
    }
    return init;
}

// What a server that does not read may make the client hold.
constexpr long kStalledServerLimitKiB = 16 * 1024;
using tavrix::test::kResidentMemoryTellsGrowth;

// The client's end of the connection whose other end is peer, among this process's descriptors.
int ClientEndOf(const RawPeer& peer) {
    sockaddr_in remote{};
    socklen_t length = sizeof(remote);
    if (getpeername(peer.Fd(), reinterpret_cast<sockaddr*>(&remote), &length) != 0) {
        return -1;
    }
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{};
        length = sizeof(local);
        if (fd != peer.Fd() && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            length == sizeof(local) && local.sin_family == AF_INET &&
            local.sin_port == remote.sin_port && local.sin_addr.s_addr == remote.sin_addr.s_addr) {
            return fd;
        }
    }
    return -1;
}

// Fills bytes from peer, turning the event loop between reads so that the client goes on
// sending what it has queued.
bool ReadWhileTheClientSends(RawPeer& peer, std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (!RunEventsUntil([&] { return peer.Readable(); })) {
            return false;
        }
        const ssize_t got = read(peer.Fd(), bytes.data() + at, bytes.size() - at);
        if (got <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(got);
    }
    return true;
}

class ServerConnectionTest : public ClientTest {};

TEST_F(ServerConnectionTest, InitializationCarriesDigestViewportAndNextSequence) {
    const Digest digest = PasswordDigest("secret");
    struct Case {
        Viewport viewport;
        std::uint16_t sequence;  // the counter continues across connections
    };
    const Case cases[] = {{kLandscapeViewport, 1}, {kPortraitViewport, 2}, {kLandscapeViewport, 3}};
    // Where the last view was does not matter: the first view is always the top-left corner.
    viewState.viewX = 300;
    viewState.viewY = 200;
    for (const Case& c : cases) {
        viewState.viewportWidth = c.viewport.width;
        viewState.viewportHeight = c.viewport.height;
        FakeServer server{connection};
        WireMessage message;
        ASSERT_TRUE(server.AcceptClient());
        ASSERT_TRUE(server.Read(message));
        const InitializationPayload init = ReadInit(message);
        EXPECT_EQ(0, std::memcmp(init.digest, digest.data(), digest.size()));
        EXPECT_EQ(init.view.x, 0);
        EXPECT_EQ(init.view.y, 0);
        EXPECT_EQ(init.view.width, c.viewport.width);
        EXPECT_EQ(init.view.height, c.viewport.height);
        EXPECT_EQ(init.view.sequence, c.sequence);
        // Every sign-in asks for a fast session.
        EXPECT_EQ(init.view.reserved, kFastSessionAsk);
        EXPECT_EQ(viewState.sequence, c.sequence);
        // Nothing else goes out before the reply, not even what the view asks to send.
        connection.SendIfConnected("x", PTYPE_KEYINPUT, 1);
        EXPECT_TRUE(server.NothingSentWithin(100));
        connection.DisconnectFromServer();
        connection.EnableNetwork();
    }
    EXPECT_TRUE(notices.empty());
}

TEST_F(ServerConnectionTest, SequenceWrapsFrom65535ToZero) {
    viewState.sequence = 65535;
    FakeServer server{connection};
    WireMessage message;
    ASSERT_TRUE(server.AcceptClient());
    ASSERT_TRUE(server.Read(message));
    EXPECT_EQ(ReadInit(message).view.sequence, 0);
}

// A name server may take seconds to answer: ConnectToServer returns before the host name is
// looked up, with the attempt under way, and the connection follows from the event loop.
TEST_F(ServerConnectionTest, HostNamesAreResolvedWithoutHoldingUpTheEventLoop) {
    FakeServer server{connection};
    connection.ConnectToServer(server.Port(), "localhost", "secret");
    EXPECT_TRUE(connection.IsSocketOpen());
    EXPECT_FALSE(server.ClientWaiting(200));  // nothing connects while the event loop waits
    ASSERT_TRUE(server.AcceptWaitingClient());
    WireMessage message;
    ASSERT_TRUE(server.Read(message));
    EXPECT_EQ(message.type, PTYPE_INITIALIZATION);
    EXPECT_TRUE(notices.empty());
}

TEST_F(ServerConnectionTest, ValidReplyStoresTheServerAndBuildsItsGrid) {
    FakeServer server{connection};
    viewState.viewX = 64;
    viewState.viewY = 32;
    ASSERT_TRUE(server.SignIn(32, 1024, 768, 1));
    EXPECT_EQ(viewState.blockSize, 32);
    EXPECT_EQ(viewState.desktopWidth, 1024);
    EXPECT_EQ(viewState.desktopHeight, 768);
    EXPECT_EQ(viewState.useJpeg, 1);
    EXPECT_EQ(viewState.viewX, 0);
    EXPECT_EQ(viewState.viewY, 0);
    EXPECT_EQ(remoteFrame.cols, 33);
    EXPECT_EQ(remoteFrame.rows, 25);
    EXPECT_EQ(remoteFrame.versions.size(), 825u);

    // Now what the view sends goes out.
    const Bytes key = {65, 0, 0, 0};
    connection.SendIfConnected(key.data(), PTYPE_KEYINPUT, 4);
    WireMessage message;
    ASSERT_TRUE(server.Read(message));
    EXPECT_EQ(message.type, PTYPE_KEYINPUT);
    EXPECT_EQ(message.payload, key);

    // A second reply resets the client for the new values.
    viewState.viewX = 100;
    remoteFrame.versions[5] = 9;
    ASSERT_TRUE(server.Send(PTYPE_SERVERREPLY, ReplyPayload(160, 1280, 1024, 0)));
    ASSERT_TRUE(RunEventsUntil([this] { return viewState.blockSize == 160; }));
    EXPECT_EQ(viewState.viewX, 0);
    EXPECT_EQ(viewState.useJpeg, 0);
    EXPECT_EQ(remoteFrame.versions, Bytes(63, 0));
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_TRUE(notices.empty());
}

// Each case is sent to a client that is signed in. A connection that reports is closed first,
// so that nothing more is read while the report's message box is showing.
struct DispatchCase {
    const char* name;
    Bytes bytes;
    std::string notice;  // empty: none, and the connection stays
};

std::vector<DispatchCase> DispatchCases() {
    const std::string text255(255, 'a');
    return {
        {"reply of 15 bytes", MessageBytes(PTYPE_SERVERREPLY, Bytes(15)),
         "Bad PTYPE_SERVERREPLY (15)"},
        {"reply of 17 bytes", MessageBytes(PTYPE_SERVERREPLY, Bytes(17)),
         "Bad PTYPE_SERVERREPLY (17)"},
        {"block update of 7 bytes", MessageBytes(PTYPE_BLOCKUPDATE, Bytes(7)),
         "Bad PTYPE_BLOCKUPDATE (7)"},
        {"block update of 0 bytes", MessageBytes(PTYPE_BLOCKUPDATE, {}),
         "Bad PTYPE_BLOCKUPDATE (0)"},
        {"block update whose image length disagrees",
         MessageBytes(PTYPE_BLOCKUPDATE, BlockHeaderBytes(10, 20)), ""},
        {"preview of 3 bytes", MessageBytes(PTYPE_SCREENPREVIEW, Bytes(3)),
         "Bad PTYPE_SCREENPREVIEW (3)"},
        {"preview whose image length disagrees",
         MessageBytes(PTYPE_SCREENPREVIEW, PreviewHeaderBytes(100, 20)), ""},
        {"empty drop message", MessageBytes(PTYPE_DROPMESSAGE, {}), "NULL drop message"},
        {"drop message", MessageBytes(PTYPE_DROPMESSAGE, Text("Invalid password.")),
         "Invalid password."},
        {"drop text of 255 bytes", MessageBytes(PTYPE_DROPMESSAGE, Text(text255)), text255},
        {"drop text of 256 bytes without a zero",
         MessageBytes(PTYPE_DROPMESSAGE, Text(text255 + "b", false)), "Bad drop message"},
        {"drop text of 10 bytes without a zero",
         MessageBytes(PTYPE_DROPMESSAGE, Text("0123456789", false)), "Bad drop message"},
        {"drop text with percent signs",
         MessageBytes(PTYPE_DROPMESSAGE, Text("Quota 100% %s %n used")), "Quota 100% %s %n used"},
        {"message of type 0", MessageBytes(PTYPE_INITIALIZATION, Bytes(36)),
         "Unknown message type (0, 36)"},
        {"message of type 3", MessageBytes(PTYPE_MOUSEINPUT, Bytes(12)),
         "Unknown message type (3, 12)"},
        {"message of type 10", MessageBytes(10, {}), "Unknown message type (10, 0)"},
        {"payload longer than a server may send",
         HeaderBytes(PTYPE_BLOCKUPDATE, kMaxPayloadFromServer + 1),
         "Message too long (7, 67108865)"},
        {"negative length, then a drop message",
         [] {
             Bytes bytes = HeaderBytes(PTYPE_BLOCKUPDATE, -5);
             const Bytes drop = MessageBytes(PTYPE_DROPMESSAGE, Text("bye"));
             bytes.insert(bytes.end(), drop.begin(), drop.end());
             return bytes;
         }(),
         "bye"},
    };
}

TEST_F(ServerConnectionTest, DispatchReportsThenClosesOrDropsSilently) {
    for (const DispatchCase& c : DispatchCases()) {
        SCOPED_TRACE(c.name);
        notices.clear();
        FakeServer server{connection};
        ASSERT_TRUE(server.SignIn(32, 640, 480));
        ASSERT_TRUE(server.Peer().Write(c.bytes));
        if (c.notice.empty()) {
            EXPECT_TRUE(server.NothingSentWithin(200));
            EXPECT_TRUE(connection.IsSocketOpen());
            // The connection still works.
            ASSERT_TRUE(server.Send(PTYPE_DROPMESSAGE, Text("after")));
            ASSERT_TRUE(RunEventsUntil([this] { return !notices.empty(); }));
            EXPECT_EQ(notices[0].text, "after");
        } else {
            ASSERT_TRUE(server.ClientClosed());
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].text, c.notice);
            EXPECT_FALSE(notices[0].socketOpen);
        }
        connection.DisconnectFromServer();
        connection.EnableNetwork();
    }
}

TEST_F(ServerConnectionTest, UnsoundReplyIsRefusedWithoutBuildingAGrid) {
    struct Case {
        std::int32_t blockSize;
        std::int32_t width;
        std::int32_t height;
    };
    // The last five have more blocks than a 16-bit block index names.
    const Case cases[] = {{0, 1024, 768},    {3, 1024, 768},     {161, 1024, 768},
                          {-32, 1024, 768},  {32, 0, 768},       {32, 1024, 0},
                          {32, -1024, 768},  {32, 1024, -768},   {32, 32769, 768},
                          {32, 1024, 32769}, {32, INT_MAX, 768}, {INT_MIN, 1024, 768},
                          {4, 1024, 1023},   {4, 1023, 1024},    {4, 32768, 28},
                          {4, 1280, 1024},   {4, 32768, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << " " << c.width << " " << c.height);
        notices.clear();
        viewState = ViewState{};
        FakeServer server{connection};
        WireMessage init;
        ASSERT_TRUE(server.AcceptClient());
        ASSERT_TRUE(server.Read(init));
        ASSERT_TRUE(server.Send(PTYPE_SERVERREPLY, ReplyPayload(c.blockSize, c.width, c.height)));
        ASSERT_TRUE(server.ClientClosed());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].text, "Bad PTYPE_SERVERREPLY (block size " +
                                       std::to_string(c.blockSize) + ", desktop " +
                                       std::to_string(c.width) + " x " + std::to_string(c.height) +
                                       ")");
        EXPECT_FALSE(connection.IsConnected());
        EXPECT_EQ(viewState.blockSize, 0);
        EXPECT_TRUE(remoteFrame.versions.empty());
        connection.DisconnectFromServer();
        connection.EnableNetwork();
    }
}

TEST_F(ServerConnectionTest, ReplyAtTheLimitsIsAccepted) {
    // The last two: grids of 256 x 256 and 8193 x 7 blocks, the largest and a long one that a
    // block index still names.
    const std::int32_t cases[][3] = {
        {4, 1, 1}, {160, 32768, 32768}, {4, 1023, 1023}, {4, 32768, 27}};
    for (const auto& c : cases) {
        FakeServer server{connection};
        ASSERT_TRUE(server.SignIn(c[0], c[1], c[2]));
        EXPECT_EQ(remoteFrame.cols, c[1] / c[0] + 1);
        EXPECT_EQ(remoteFrame.versions.size(), std::size_t(c[1] / c[0] + 1) * (c[2] / c[0] + 1));
        connection.DisconnectFromServer();
        connection.EnableNetwork();
    }
    EXPECT_TRUE(notices.empty());
}

// A server that signs the client in with the largest grid a block index names and then reads
// nothing: the version tables wait for it until the queue passes its cap, and the connection
// ends with a notice. What the client holds meanwhile stays bounded, although far more tables
// are sent than the kernel's buffers and the cap hold together.
TEST_F(ServerConnectionTest, ServerThatReadsNothingIsDroppedWithANotice) {
    FakeServer server{connection};
    ASSERT_TRUE(server.SignIn(4, 1023, 1023));
    ASSERT_EQ(remoteFrame.versions.size(), std::size_t(kMaxBlockCount));
    const long before = tavrix::test::ResidentKiB(getpid());
    ASSERT_GT(before, 0);
    constexpr int kMostTables = 2000;  // 131 MB of tables
    for (int table = 0; table < kMostTables && notices.empty(); ++table) {
        remoteView.SendVerifyBlocks(connection);
        EXPECT_LE(connection.PendingSendBytes(), kMaxQueuedForServer);
    }
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"The server does not read what is sent."});
    EXPECT_FALSE(notices.empty() || notices[0].socketOpen);
    EXPECT_TRUE(connection.IsConnected());  // as after any other fault, until the view ends
    if (kResidentMemoryTellsGrowth) {
        EXPECT_LT(tavrix::test::ResidentKiB(getpid()) - before, kStalledServerLimitKiB);
    }
    // Nothing is sent any more.
    remoteView.SendVerifyBlocks(connection);
    EXPECT_EQ(connection.PendingSendBytes(), 0u);
    EXPECT_EQ(notices.size(), 1u);
}

// A server that takes the queue slowly gets no version tables piled up behind earlier ones;
// each one that was not left out arrives whole once it reads again, and the connection stays.
TEST_F(ServerConnectionTest, SlowServerGetsNoTablesPiledUp) {
    FakeServer server{connection};
    ASSERT_TRUE(server.SignIn(4, 1023, 1023));
    // A small send buffer for the client, so that its own queue fills after a few tables.
    const int clientEnd = ClientEndOf(server.Peer());
    ASSERT_GE(clientEnd, 0);
    const int sendBuffer = 16 * 1024;
    ASSERT_EQ(setsockopt(clientEnd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer)), 0);

    int queued = 0;
    // While the server reads nothing, every table is queued.
    for (int table = 0; table < 100 && connection.PendingSendBytes() == 0; ++table) {
        remoteView.SendVerifyBlocks(connection);
        ++queued;
    }
    ASSERT_GT(connection.PendingSendBytes(), 0u);
    std::size_t pending = connection.PendingSendBytes();
    remoteView.SendVerifyBlocks(connection);
    ++queued;
    EXPECT_GT(connection.PendingSendBytes(), pending);

    // The server takes a little: the next table is left out.
    std::vector<std::uint8_t> some(16 * 1024);
    ASSERT_TRUE(server.Peer().ReadExactly(some.data(), some.size()));
    pending = connection.PendingSendBytes();
    ASSERT_TRUE(RunEventsUntil([&] { return connection.PendingSendBytes() < pending; }));
    pending = connection.PendingSendBytes();
    ASSERT_GT(pending, 0u);
    remoteView.SendVerifyBlocks(connection);
    EXPECT_EQ(connection.PendingSendBytes(), pending);

    // The server reads again: every queued table arrives whole, the first one cut short by the
    // bytes read above.
    const std::size_t tableMessage = sizeof(MessageHeader) + std::size_t(kMaxBlockCount);
    std::vector<std::uint8_t> rest(queued * tableMessage - some.size());
    ASSERT_TRUE(ReadWhileTheClientSends(server.Peer(), rest));
    for (int table = 1; table < queued; ++table) {
        const auto header =
            ReadRecord<MessageHeader>(rest.data() + table * tableMessage - some.size());
        EXPECT_EQ(header.type, PTYPE_VERIFYBLOCKS);
        EXPECT_EQ(header.length, kMaxBlockCount);
    }
    EXPECT_EQ(connection.PendingSendBytes(), 0u);
    EXPECT_TRUE(server.NothingSentWithin(50));
    // With nothing waiting, the next table goes out at once.
    remoteView.SendVerifyBlocks(connection);
    std::vector<std::uint8_t> last(tableMessage);
    ASSERT_TRUE(ReadWhileTheClientSends(server.Peer(), last));
    const auto header = ReadRecord<MessageHeader>(last.data());
    EXPECT_EQ(header.type, PTYPE_VERIFYBLOCKS);
    EXPECT_EQ(header.length, kMaxBlockCount);
    EXPECT_TRUE(connection.IsSocketOpen());
    EXPECT_TRUE(notices.empty());
}

TEST_F(ServerConnectionTest, PortOutsideTheRangeIsAFailedConnection) {
    for (const int port : {0, -1, 65536, 70000, 21920 + 65536, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(port);
        notices.clear();
        connection.ConnectToServer(port, "127.0.0.1", "secret");
        EXPECT_FALSE(connection.IsSocketOpen());
        EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Connection to 127.0.0.1 failed (22)."});
        EXPECT_EQ(viewState.sequence, 0);
    }
}

TEST_F(ServerConnectionTest, RefusedConnectionIsReportedAndNeverSignsIn) {
    const tavrix::test::RefusingPort refusing;
    connection.ConnectToServer(refusing.Port(), "127.0.0.1", "secret");
    ASSERT_TRUE(RunEventsUntil([this] { return !notices.empty(); }));
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Connection to 127.0.0.1 failed (111)."});
    EXPECT_FALSE(connection.IsSocketOpen());
    EXPECT_EQ(viewState.sequence, 0);  // no PTYPE_INITIALIZATION was built
    // The next attempt starts cleanly.
    FakeServer server{connection};
    ASSERT_TRUE(server.SignIn(32, 640, 480));
    EXPECT_EQ(viewState.sequence, 1);
}

// The report of a host name without an address comes once its lookup ends, with the C
// library's error as it stands.
TEST_F(ServerConnectionTest, UnknownHostIsReportedWithTheLookupsError) {
    const char* host = "no-such-host.invalid";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host, nullptr, &hints, &found);
    ASSERT_NE(error, 0);
    ASSERT_NE(error, EAI_SYSTEM);
    connection.ConnectToServer(kDefaultPort, host, "secret");
    ASSERT_TRUE(RunEventsUntil([this] { return !notices.empty(); }));
    EXPECT_FALSE(connection.IsSocketOpen());
    EXPECT_EQ(NoticeTexts(),
              std::vector<std::string>{"Connection to no-such-host.invalid failed (" +
                                       std::to_string(error) + ")."});
    EXPECT_EQ(viewState.sequence, 0);  // no PTYPE_INITIALIZATION was built
}

TEST_F(ServerConnectionTest, ConnectIsIgnoredUnlessIdle) {
    FakeServer server{connection};
    FakeServer other{connection};
    ASSERT_TRUE(server.AcceptClient());
    // The socket is open.
    connection.ConnectToServer(other.Port(), "127.0.0.1", "secret");
    EXPECT_FALSE(other.ClientWaiting(200));
    // Connected, though the connection has ended on a protocol error.
    WireMessage init;
    ASSERT_TRUE(server.Read(init));
    ASSERT_TRUE(server.Send(PTYPE_SERVERREPLY, ReplyPayload(32, 640, 480)));
    ASSERT_TRUE(server.Send(10, {}));
    ASSERT_TRUE(server.ClientClosed());
    ASSERT_TRUE(connection.IsConnected());
    connection.ConnectToServer(other.Port(), "127.0.0.1", "secret");
    EXPECT_FALSE(other.ClientWaiting(200));
    // Networking disabled.
    connection.DisconnectFromServer();
    connection.ConnectToServer(other.Port(), "127.0.0.1", "secret");
    EXPECT_FALSE(other.ClientWaiting(200));
    EXPECT_FALSE(connection.IsSocketOpen());
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Unknown message type (10, 0)"});
}

TEST_F(ServerConnectionTest, ServerClosingIsReportedOnlyOnceConnected) {
    {
        FakeServer server{connection};
        WireMessage init;
        ASSERT_TRUE(server.AcceptClient());
        ASSERT_TRUE(server.Read(init));
        server.Peer().Close();
        ASSERT_TRUE(RunEventsUntil([this] { return !connection.IsSocketOpen(); }));
        RunEventsFor(50);
        EXPECT_TRUE(notices.empty());
    }
    FakeServer server{connection};
    ASSERT_TRUE(server.SignIn(32, 640, 480));
    server.Peer().Close();
    ASSERT_TRUE(RunEventsUntil([this] { return !connection.IsSocketOpen(); }));
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Disconnected."});
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_TRUE(connection.IsNetworkReady());
}

TEST_F(ServerConnectionTest, PayloadThatStopsHalfwayIsAbandonedSilently) {
    FakeServer server{connection};
    ASSERT_TRUE(server.SignIn(32, 640, 480));
    Bytes part = HeaderBytes(PTYPE_BLOCKUPDATE, 100);
    part.resize(part.size() + 10, 0);
    ASSERT_TRUE(server.Peer().Write(part));
    ASSERT_TRUE(RunEventsUntil([this] { return !connection.IsSocketOpen(); }, 15000));
    EXPECT_TRUE(notices.empty());
}

TEST_F(ServerConnectionTest, DisconnectClosesAndDisablesNetworking) {
    FakeServer server{connection};
    ASSERT_TRUE(server.SignIn(32, 640, 480));
    connection.DisconnectFromServer();
    EXPECT_FALSE(connection.IsSocketOpen());
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsNetworkReady());
    EXPECT_TRUE(server.Peer().WaitForClose());
    const Bytes key = {65, 0, 0, 0};
    connection.SendIfConnected(key.data(), PTYPE_KEYINPUT, 4);
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tavrix::client::test
