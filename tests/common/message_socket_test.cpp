#include "message_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "event_loop.h"
#include "loopback.h"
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

// A listening CTavSocket accepts one connection from a raw loopback peer; the accepted socket
// runs ReceiveMessage on every readable notification, as both programs do, and closes on a
// timeout or an oversized message.
class MessageSocketTest : public ::testing::Test {
protected:
    struct Received {
        ReceiveResult result;
        ReceivedMessage message;
        std::uint32_t tick;
    };

    void Connect(int receiveBuffer = 0) {
        ASSERT_TRUE(listener.CreateStream(0));
        ASSERT_TRUE(listener.Listen(5));
        ASSERT_TRUE(peer.Connect(test::BoundPort(listener.Handle()), receiveBuffer));
        ASSERT_TRUE(RunEventsUntil([&] { return connection.IsOpen(); }));
    }

    void TearDown() override { platform::ShiftTickCount(0); }

    bool WaitForReceived(std::size_t count, int timeoutMs = 5000) {
        return RunEventsUntil([&] { return received.size() >= count; }, timeoutMs);
    }

    void Accept(CTavSocket& socket) {
        connection.SetOpen(true);
        if (!socket.Accept(connection)) {
            connection.SetOpen(false);
        }
    }

    void Receive(CTavSocket& socket) {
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

    std::vector<Received> received;
    int closeCount = 0;
    CTavSocket listener{{.onAccept = [this](CTavSocket& s, int) { Accept(s); }}, kMaxPayload};
    CTavSocket connection{{.onReceive = [this](CTavSocket& s, int) { Receive(s); },
                           .onClose =
                               [this](CTavSocket& s, int) {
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
    setsockopt(connection.Handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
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

TEST_F(MessageSocketTest, OpenFlagFollowsCreateAndClose) {
    CTavSocket socket({}, kMaxPayload);
    EXPECT_FALSE(socket.ConnectTo("127.0.0.1", 1));  // not open: no platform call
    socket.CloseSocket();                            // not open: only clears the flag
    EXPECT_FALSE(socket.IsOpen());
    ASSERT_TRUE(socket.CreateStream(0));
    const int handle = socket.Handle();
    EXPECT_FALSE(socket.CreateStream(0));  // refused while open, socket unchanged
    EXPECT_EQ(socket.Handle(), handle);
    EXPECT_TRUE(socket.IsOpen());
    socket.CloseSocket();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.IsCreated());
    EXPECT_TRUE(socket.CreateStream(0));  // the same object serves the next connection
}

TEST_F(MessageSocketTest, ConnectToReachesAListeningPeer) {
    test::RawListener raw;
    bool connected = false;
    CTavSocket socket({.onConnect =
                           [&](CTavSocket& s, int error) {
                               s.SetConnectPending(false);
                               connected = error == 0;
                           }},
                      kMaxPayload);
    ASSERT_TRUE(socket.CreateStream(0));
    if (socket.ConnectTo("localhost", raw.Port())) {
        connected = true;
    } else {
        ASSERT_TRUE(platform::AsyncSocket::IsWouldBlock(socket.LastError()));
        socket.SetConnectPending(true);
        ASSERT_TRUE(RunEventsUntil([&] { return connected; }));
    }
    auto accepted = raw.Accept();
    socket.SendPacket("hi", PTYPE_DROPMESSAGE, -1);
    std::uint8_t bytes[11];
    ASSERT_TRUE(accepted.ReadExactly(bytes, sizeof(bytes)));
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 8), "hi");
}

}  // namespace
}  // namespace tavrix
