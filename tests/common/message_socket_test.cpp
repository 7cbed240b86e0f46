#include "message_socket.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "event_loop.h"
#include "loopback.h"
#include "socket_queue.h"
#include "tick_count.h"

namespace tavrix {
namespace {

using test::HeaderBytes;
using test::MessageBytes;
using test::RunEventsFor;
using test::RunEventsUntil;

constexpr std::int32_t kMaxPayload = kMaxPayloadFromClient;

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
    }
    return bytes;
}

// A listening QTcpServer, as the server's, hands one connection from a raw loopback peer to a
// MessageSocket; it runs ReceiveMessage on every receive call, as both programs do, and closes
// on a timeout or an oversized message.
class MessageSocketTest : public ::testing::Test {
protected:
    struct Received {
        ReceiveResult result;
        ReceivedMessage message;
        std::uint32_t tick;
    };

    void Connect(int receiveBuffer = 0) {
        ASSERT_TRUE(listener.listen(QHostAddress::Any, 0));
        ASSERT_TRUE(peer.Connect(listener.serverPort(), receiveBuffer));
        ASSERT_TRUE(RunEventsUntil([&] { return listener.hasPendingConnections(); }));
        connection.Adopt(std::unique_ptr<QTcpSocket>(listener.nextPendingConnection()));
        ASSERT_TRUE(connection.IsOpen());
    }

    void TearDown() override { platform::ShiftTickCount(0); }

    bool WaitForReceived(std::size_t count, int timeoutMs = 5000) {
        return RunEventsUntil([&] { return received.size() >= count; }, timeoutMs);
    }

    void Receive(MessageSocket& socket) {
        ReceivedMessage message;
        const ReceiveResult result = ReceiveMessage(socket, message);
        if (result == ReceiveResult::NothingToRead) {
            return;
        }
        received.push_back({result, std::move(message), platform::GetTickCount()});
        if (result == ReceiveResult::TimedOut || result == ReceiveResult::TooLong) {
            socket.CloseSocket();
        }
    }

    int Handle() const { return static_cast<int>(connection.Socket()->socketDescriptor()); }

    std::vector<Received> received;
    int closeCount = 0;
    QTcpServer listener;
    MessageSocket connection{{.onReceive = [this](MessageSocket& s, int) { Receive(s); },
                              .onClose =
                                  [this](MessageSocket& s, int) {
                                      ++closeCount;
                                      s.CloseSocket();
                                  }},
                             kMaxPayload};
    test::RawPeer peer;
};

TEST_F(MessageSocketTest, NothingToReadLeavesTheConnectionAsItIs) {
    Connect();
    ReceivedMessage message;
    EXPECT_EQ(ReceiveMessage(connection, message), ReceiveResult::NothingToRead);
    EXPECT_TRUE(connection.IsOpen());
}

TEST_F(MessageSocketTest, NegativeLengthAbandonsTheHeaderAndKeepsTheConnection) {
    Connect();
    peer.Write(HeaderBytes(PTYPE_MOUSEINPUT, -5));
    peer.Write(MessageBytes(PTYPE_KEYINPUT, {65, 0, 1, 0}));
    ASSERT_TRUE(WaitForReceived(2));
    EXPECT_EQ(received[0].result, ReceiveResult::AbandonedHeader);
    EXPECT_EQ(received[1].result, ReceiveResult::Complete);
    EXPECT_EQ(received[1].message.type, PTYPE_KEYINPUT);
    EXPECT_EQ(received[1].message.payload, (std::vector<std::uint8_t>{65, 0, 1, 0}));
    EXPECT_TRUE(connection.IsOpen());
}

TEST_F(MessageSocketTest, EmptyPayloadAndBackToBackMessagesKeepTheirFraming) {
    Connect();
    auto bytes = MessageBytes(PTYPE_REQUESTFULLSHOT, {});
    const auto second = MessageBytes(PTYPE_VERIFYBLOCKS, Pattern(63, 1));
    const auto third = MessageBytes(PTYPE_KEYINPUT, {13, 0, 0, 0});
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), third.begin(), third.end());
    peer.Write(bytes);  // three messages in one write
    ASSERT_TRUE(WaitForReceived(3));
    EXPECT_EQ(received[0].message.type, PTYPE_REQUESTFULLSHOT);
    EXPECT_EQ(received[0].message.length, 0);
    EXPECT_TRUE(received[0].message.payload.empty());
    EXPECT_EQ(received[1].message.payload, Pattern(63, 1));
    EXPECT_EQ(received[2].message.payload, (std::vector<std::uint8_t>{13, 0, 0, 0}));
    for (const auto& r : received) {
        EXPECT_EQ(r.result, ReceiveResult::Complete);
    }
}

TEST_F(MessageSocketTest, HeaderInPiecesIsCompletedOnLaterNotifications) {
    Connect();
    const auto payload = Pattern(300, 7);
    const auto bytes = MessageBytes(PTYPE_CLIENTSETTINGS, payload);
    // 1, 2 and 4 header bytes apart, then the payload alone, then the next message.
    peer.Write(bytes.data(), 1);
    RunEventsFor(50);
    peer.Write(bytes.data() + 1, 2);
    RunEventsFor(50);
    peer.Write(bytes.data() + 3, 4);
    RunEventsFor(50);
    EXPECT_TRUE(received.empty());
    peer.Write(bytes.data() + 7, 1);
    RunEventsFor(50);  // the whole header, no payload byte yet
    peer.Write(bytes.data() + 8, bytes.size() - 8);
    peer.Write(MessageBytes(PTYPE_KEYINPUT, {1, 0, 0, 0}));
    ASSERT_TRUE(WaitForReceived(2));
    EXPECT_EQ(received[0].result, ReceiveResult::Complete);
    EXPECT_EQ(received[0].message.type, PTYPE_CLIENTSETTINGS);
    EXPECT_EQ(received[0].message.payload, payload);
    EXPECT_EQ(received[1].message.type, PTYPE_KEYINPUT);
}

TEST_F(MessageSocketTest, RestOfPayloadWithinTheDeadlineIsDeliveredWhole) {
    Connect();
    const auto payload = Pattern(1000, 3);
    const auto bytes = MessageBytes(PTYPE_VERIFYBLOCKS, payload);
    peer.Write(bytes.data(), 8 + 400);
    RunEventsFor(2000);
    EXPECT_TRUE(received.empty());
    peer.Write(bytes.data() + 408, 600);
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(received[0].result, ReceiveResult::Complete);
    EXPECT_EQ(received[0].message.payload, payload);
}

TEST_F(MessageSocketTest, RestOfPayloadThatNeverComesTimesOutWithoutHoldingTheThread) {
    Connect();
    const auto bytes = MessageBytes(PTYPE_VERIFYBLOCKS, Pattern(1000, 3));
    peer.Write(bytes.data(), 8 + 400);
    const std::uint32_t sent = platform::GetTickCount();
    // The event loop keeps running meanwhile: a timer of our own fires on time.
    bool otherTimerFired = false;
    platform::Timer other([&] { otherTimerFired = true; });
    other.StartOnce(100);
    ASSERT_TRUE(WaitForReceived(1, 15000));
    EXPECT_EQ(received[0].result, ReceiveResult::TimedOut);
    EXPECT_GE(received[0].tick - sent, kReceiveDeadlineMs);
    EXPECT_TRUE(otherTimerFired);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(MessageSocketTest, HeaderPiecesThatNeverCompleteTimeOut) {
    Connect();
    peer.Write(HeaderBytes(PTYPE_KEYINPUT, 4).data(), 5);
    ASSERT_TRUE(WaitForReceived(1, 15000));
    EXPECT_EQ(received[0].result, ReceiveResult::TimedOut);
}

TEST_F(MessageSocketTest, DeadlineHoldsAcrossTheWrapOfTheTickCount) {
    Connect();
    // 1000 ms before the 32-bit tick count wraps, so the deadline lies past the wrap.
    platform::ShiftTickCount(0);
    platform::ShiftTickCount(0xFFFFFFFFu - 1000u - platform::GetTickCount());
    const auto payload = Pattern(1000, 9);
    const auto bytes = MessageBytes(PTYPE_VERIFYBLOCKS, payload);
    peer.Write(bytes.data(), 8 + 400);
    RunEventsFor(1500);
    peer.Write(bytes.data() + 408, 300);  // still short, now after the wrap
    RunEventsFor(200);
    peer.Write(bytes.data() + 708, 300);
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(received[0].result, ReceiveResult::Complete);
    EXPECT_EQ(received[0].message.payload, payload);
}

TEST_F(MessageSocketTest, OversizedLengthIsRefusedBeforeAnyAllocation) {
    Connect();
    peer.Write(HeaderBytes(PTYPE_VERIFYBLOCKS, 0x7FFFFFFF));
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(received[0].result, ReceiveResult::TooLong);
    EXPECT_EQ(received[0].message.type, PTYPE_VERIFYBLOCKS);
    EXPECT_EQ(received[0].message.length, 0x7FFFFFFF);
    EXPECT_TRUE(received[0].message.payload.empty());
}

TEST_F(MessageSocketTest, LengthAtTheLimitIsAccepted) {
    Connect();
    const auto payload = Pattern(kMaxPayload, 5);
    peer.Write(MessageBytes(PTYPE_VERIFYBLOCKS, payload));
    ASSERT_TRUE(WaitForReceived(1));
    EXPECT_EQ(received[0].result, ReceiveResult::Complete);
    EXPECT_EQ(received[0].message.payload, payload);
}

TEST_F(MessageSocketTest, PeerClosingMidMessageIsItsClose) {
    Connect();
    const auto bytes = MessageBytes(PTYPE_VERIFYBLOCKS, Pattern(1000, 3));
    peer.Write(bytes.data(), 8 + 400);
    RunEventsFor(100);
    peer.Close();
    ASSERT_TRUE(RunEventsUntil([&] { return closeCount > 0; }));
    RunEventsFor(100);
    EXPECT_EQ(closeCount, 1);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(connection.IsOpen());
}

TEST_F(MessageSocketTest, DropTextIsSentWithItsZeroByte) {
    Connect();
    connection.SendPacket("Invalid password.", PTYPE_DROPMESSAGE, -1);
    std::uint8_t bytes[26];
    ASSERT_TRUE(peer.ReadExactly(bytes, sizeof(bytes)));
    EXPECT_EQ(ReadRecord<MessageHeader>(bytes).type, PTYPE_DROPMESSAGE);
    EXPECT_EQ(ReadRecord<MessageHeader>(bytes).length, 18);
    EXPECT_EQ(std::memcmp(bytes + 8, "Invalid password.", 18), 0);
}

TEST_F(MessageSocketTest, ReplyJustBeforeACloseStillArrives) {
    Connect();
    peer.Write(Pattern(100, 1));  // unread input must not reset the connection
    RunEventsFor(50);
    connection.SendPacket("Server has no password set.", PTYPE_DROPMESSAGE, -1);
    connection.CloseSocket();
    std::uint8_t bytes[8 + 28];
    ASSERT_TRUE(peer.ReadExactly(bytes, sizeof(bytes)));
    EXPECT_EQ(ReadRecord<MessageHeader>(bytes).length, 28);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 8), "Server has no password set.");
}

TEST_F(MessageSocketTest, SlowReaderGetsEveryMessageWholeAndInOrder) {
    // Small kernel buffers on both ends make the kernel refuse most of each send.
    Connect(4096);
    const int sendBuffer = 4096;
    setsockopt(Handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    std::int64_t sentBytes = 0;
    connection.SetSentByteCounter(&sentBytes);

    constexpr int kMessages = 60;
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int i = 0; i < kMessages; ++i) {
        payloads.push_back(
            Pattern(static_cast<std::size_t>(i * 977 % 40000), static_cast<unsigned>(i)));
    }
    std::atomic<int> readWhole{0};
    std::atomic<bool> readerFailed{false};
    std::thread reader([&] {
        for (int i = 0; i < kMessages; ++i) {
            std::uint8_t header[8];
            if (!peer.ReadExactly(header, 8, 20000)) {
                readerFailed = true;
                return;
            }
            std::vector<std::uint8_t> payload(
                static_cast<std::size_t>(ReadRecord<MessageHeader>(header).length));
            if (ReadRecord<MessageHeader>(header).type != static_cast<std::uint32_t>(i % 10) ||
                !peer.ReadExactly(payload.data(), payload.size(), 20000) ||
                payload != payloads[static_cast<std::size_t>(i)]) {
                readerFailed = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++readWhole;
        }
    });

    std::size_t mostPending = 0;
    for (int i = 0; i < kMessages; ++i) {
        const auto& payload = payloads[static_cast<std::size_t>(i)];
        connection.SendPacket(payload.data(), static_cast<std::uint32_t>(i % 10),
                              static_cast<std::int32_t>(payload.size()));
        mostPending = std::max(mostPending, connection.PendingSendBytes());
    }
    const bool drained = RunEventsUntil(
        [&] {
            return (connection.PendingSendBytes() == 0 && readWhole == kMessages) || readerFailed;
        },
        30000);
    reader.join();
    EXPECT_TRUE(drained);
    EXPECT_FALSE(readerFailed);
    EXPECT_EQ(readWhole, kMessages);
    EXPECT_GT(mostPending, 0u) << "the kernel took everything at once: nothing was queued";
    const std::int64_t expected = std::accumulate(
        payloads.begin(), payloads.end(), std::int64_t{0}, [](std::int64_t sum, const auto& p) {
            return sum + 8 + static_cast<std::int64_t>(p.size());
        });
    EXPECT_EQ(sentBytes, expected);
}

// What waits for a peer that does not read is counted whole: the socket's write buffer and the
// kernel's queue hold every byte sent that the peer's own buffer does not, and the figure falls
// back to 0 as the peer reads.
TEST_F(MessageSocketTest, QueuedBytesHoldWhatThePeerHasNotTakenAndFallAsItReads) {
    Connect(4096);
    const int sendBuffer = 4096;
    setsockopt(Handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));

    const std::vector<std::uint8_t> payload = Pattern(20000, 7);
    std::size_t sent = 0;
    std::size_t lastQueued = 0;
    for (int i = 0; i < 10; ++i) {
        connection.SendPacket(payload.data(), 1, static_cast<std::int32_t>(payload.size()));
        sent += 8 + payload.size();
        EXPECT_GT(connection.QueuedBytes(), lastQueued) << "message " << i;
        lastQueued = connection.QueuedBytes();
    }
    ASSERT_GT(connection.PendingSendBytes(), 0u);
    EXPECT_GT(platform::KernelSendQueueBytes(Handle()), 0u);
    // Once the kernel has moved what it can, every byte is on one side or the other.
    EXPECT_TRUE(RunEventsUntil([&] { return connection.QueuedBytes() + peer.Unread() == sent; }))
        << connection.QueuedBytes() << " queued, " << peer.Unread() << " at the peer";
    EXPECT_GT(connection.QueuedBytes(), connection.PendingSendBytes());

    // The peer reads: the figure only falls, and reaches 0 once it has read everything.
    std::vector<std::uint8_t> buffer(sent);
    std::size_t read = 0;
    std::size_t before = connection.QueuedBytes();
    const bool readAll = RunEventsUntil(
        [&] {
            const std::size_t now = connection.QueuedBytes();
            EXPECT_LE(now, before);
            before = now;
            const std::size_t waiting = std::min(peer.Unread(), sent - read);
            if (waiting > 0 && peer.ReadExactly(buffer.data() + read, waiting, 1000)) {
                read += waiting;
            }
            return read == sent && connection.QueuedBytes() == 0;
        },
        20000);
    EXPECT_TRUE(readAll) << read << " of " << sent << " read";
    EXPECT_EQ(connection.QueuedBytes(), 0u);
    EXPECT_EQ(platform::KernelSendQueueBytes(-1), 0u);
}

// Starts a connect and waits for it to stand or fail; returns the error (0 when it stands).
int ConnectAndWait(MessageSocket& socket, std::vector<int>& connects, const std::string& host,
                   int port) {
    if (const int error = socket.ConnectTo(host, port); error != 0) {
        return error;
    }
    RunEventsUntil([&] { return !connects.empty(); });
    return connects.empty() ? ETIMEDOUT : connects.front();
}

// A socket that records its connects and closes.
struct ConnectingSocket {
    std::vector<int> connects;
    int closes = 0;
    int receives = 0;
    MessageSocket socket{
        {.onReceive = [this](MessageSocket&, int) { ++receives; },
         .onConnect = [this](MessageSocket&, int error) { connects.push_back(error); },
         .onClose = [this](MessageSocket&, int) { ++closes; }},
        kMaxPayload};
};

// A server on the dual-stack any address is reached by IPv4 and IPv6 addresses and by host
// names, and what is sent over the connection arrives.
TEST(MessageSocketConnect, ReachesAListenerByIpv6AndIpv4AddressesAndByName) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::Any, 0));
    for (const char* host : {"127.0.0.1", "::1", "[::1]", "localhost"}) {
        SCOPED_TRACE(host);
        ConnectingSocket client;
        ASSERT_EQ(ConnectAndWait(client.socket, client.connects, host, server.serverPort()), 0);
        ASSERT_TRUE(RunEventsUntil([&] { return server.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        const bool ipv6 = std::string(host).find(':') != std::string::npos;
        bool isIpv4 = false;
        accepted->peerAddress().toIPv4Address(&isIpv4);
        if (ipv6) {
            EXPECT_FALSE(isIpv4);
            EXPECT_EQ(accepted->peerAddress(), QHostAddress::LocalHostIPv6);
        }
        client.socket.SendPacket("hi", PTYPE_DROPMESSAGE, -1);
        ASSERT_TRUE(RunEventsUntil([&] { return accepted->bytesAvailable() >= 11; }));
        const QByteArray bytes = accepted->readAll();
        EXPECT_STREQ(bytes.constData() + 8, "hi");
        EXPECT_EQ(client.closes, 0);
    }
}

// Connects that cannot stand: refused, or a name without an address, are told once through
// onConnect with the errno value or the C library's lookup code, and are no close.
TEST(MessageSocketConnect, FailedConnectsAreReportedOnceAndAreNoClose) {
    const test::RefusingPort refusing;
    const int port = refusing.Port();
    // A name that does not exist fails its lookup with one of the C library's (negative) codes;
    // which one depends on the name server of the moment ("no such name", or "try again" when it
    // is slow), so any of them is the report.
    constexpr int kAnyLookupError = 0;
    struct Case {
        const char* host;
        int expected;
    };
    for (const Case& row :
         {Case{"127.0.0.1", ECONNREFUSED}, Case{"::1", ECONNREFUSED},
          Case{"localhost", ECONNREFUSED}, Case{"no-such-host.invalid", kAnyLookupError}}) {
        SCOPED_TRACE(row.host);
        ConnectingSocket client;
        const int error = ConnectAndWait(client.socket, client.connects, row.host, port);
        if (row.expected == kAnyLookupError) {
            EXPECT_LT(error, 0);
        } else {
            EXPECT_EQ(error, row.expected);
        }
        RunEventsFor(100);
        EXPECT_EQ(client.connects.size(), 1u);
        EXPECT_EQ(client.closes, 0);
        EXPECT_EQ(client.receives, 0);
        EXPECT_FALSE(client.socket.IsOpen());
    }
}

TEST(MessageSocketConnect, PortsOutsideSixteenBitsAreRefusedNotTruncated) {
    ConnectingSocket client;
    for (const int port : {0, -1, 65536, 65536 + 21920}) {
        EXPECT_EQ(client.socket.ConnectTo("127.0.0.1", port), EINVAL) << port;
        EXPECT_FALSE(client.socket.IsOpen());
    }
    EXPECT_TRUE(client.connects.empty());
}

// A name server may take seconds to answer: ConnectTo hands a host name to a lookup on the side
// and returns, and the connect follows from the event loop. A socket closed or destroyed before
// the answer never hears of it.
TEST(MessageSocketConnect, HostNameIsLookedUpWithoutHoldingUpTheCaller) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::Any, 0));
    ConnectingSocket closed;
    EXPECT_EQ(closed.socket.ConnectTo("localhost", server.serverPort()), 0);
    EXPECT_TRUE(closed.socket.IsOpen());
    EXPECT_EQ(closed.socket.ConnectTo("localhost", server.serverPort()), EISCONN);
    {
        ConnectingSocket destroyed;
        EXPECT_EQ(destroyed.socket.ConnectTo("localhost", server.serverPort()), 0);
    }
    EXPECT_TRUE(closed.connects.empty());
    closed.socket.CloseSocket();
    RunEventsFor(200);
    EXPECT_TRUE(closed.connects.empty());
    EXPECT_FALSE(server.hasPendingConnections());
}

// A connection handed over to other code keeps every byte unread, and the socket hears of it no
// longer; the end of a connection is told once, not on every pass of the event loop, even to a
// handler that does not close.
TEST(MessageSocketHandOver, HandOverKeepsTheUnreadBytesAndAnEndIsToldOnce) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::Any, 0));
    int receives = 0;
    int closes = 0;
    // Reads nothing, closes nothing.
    MessageSocket socket({.onReceive = [&](MessageSocket&, int) { ++receives; },
                          .onClose = [&](MessageSocket&, int) { ++closes; }},
                         kMaxPayload);
    const auto accept = [&](test::RawPeer& peer) {
        ASSERT_TRUE(peer.Connect(server.serverPort()));
        ASSERT_TRUE(RunEventsUntil([&] { return server.hasPendingConnections(); }));
        socket.Adopt(std::unique_ptr<QTcpSocket>(server.nextPendingConnection()));
    };

    test::RawPeer browser;
    accept(browser);
    ASSERT_TRUE(browser.Write("GET /", 5));
    ASSERT_TRUE(RunEventsUntil([&] { return receives > 0; }));
    std::unique_ptr<QTcpSocket> handed = socket.HandOver();
    ASSERT_TRUE(handed);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.HandOver());
    const int receivesBefore = receives;
    ASSERT_TRUE(browser.Write(" HTTP", 5));
    ASSERT_TRUE(RunEventsUntil([&] { return handed->bytesAvailable() == 10; }));
    EXPECT_EQ(handed->readAll(), QByteArray("GET / HTTP"));
    EXPECT_EQ(receives, receivesBefore);

    test::RawPeer leaving;
    accept(leaving);
    leaving.Close();
    ASSERT_TRUE(RunEventsUntil([&] { return closes > 0; }));
    RunEventsFor(100);
    EXPECT_EQ(closes, 1);
    socket.CloseSocket();
    EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
}  // namespace tavrix
