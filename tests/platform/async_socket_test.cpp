#include "async_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "event_loop.h"
#include "loopback.h"

namespace tavrix::platform {
namespace {

using test::RunEventsFor;
using test::RunEventsUntil;

// Records every notification it gets.
class RecordingSocket : public AsyncSocket {
public:
    std::vector<int> connects;
    std::vector<int> closes;
    int receives = 0;
    int accepts = 0;
    int sends = 0;

protected:
    void OnConnect(int error) override { connects.push_back(error); }
    void OnClose(int error) override { closes.push_back(error); }
    void OnReceive(int) override {
        ++receives;
        char buffer[64];
        Receive(buffer, sizeof(buffer));
    }
    void OnAccept(int) override { ++accepts; }
    void OnSend(int) override {
        ++sends;
        SetWriteNotification(false);
    }
};

// Starts a connect and waits for it to stand or fail; returns the error (0 when it stands).
int ConnectAndWait(RecordingSocket& socket, const std::string& host, int port) {
    if (!socket.Create(0)) {
        return socket.LastError();
    }
    if (socket.Connect(host, port)) {
        return 0;
    }
    if (!AsyncSocket::IsWouldBlock(socket.LastError())) {
        return socket.LastError();
    }
    RunEventsUntil([&] { return !socket.connects.empty(); });
    return socket.connects.empty() ? ETIMEDOUT : socket.connects.front();
}

TEST(AsyncSocket, ConnectsByNameAndByAddress) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        test::RawListener listener;
        RecordingSocket socket;
        EXPECT_EQ(ConnectAndWait(socket, host, listener.Port()), 0) << host;
        EXPECT_GE(listener.Accept().Fd(), 0) << host;
    }
}

TEST(AsyncSocket, RefusedConnectIsReportedOnceAndIsNoClose) {
    int port = 0;
    {
        test::RawListener gone;
        port = gone.Port();
    }
    RecordingSocket socket;
    EXPECT_EQ(ConnectAndWait(socket, "127.0.0.1", port), ECONNREFUSED);
    RunEventsFor(100);
    EXPECT_LE(socket.connects.size(), 1u);
    EXPECT_TRUE(socket.closes.empty());
    EXPECT_EQ(socket.receives, 0);
}

TEST(AsyncSocket, PortsOutsideSixteenBitsAreRefusedNotTruncated) {
    RecordingSocket socket;
    EXPECT_FALSE(socket.Create(65536 + 80));
    EXPECT_EQ(socket.LastError(), EINVAL);
    EXPECT_FALSE(socket.Create(-1));
    ASSERT_TRUE(socket.Create(0));
    for (int port : {0, 65536, 65536 + 21920}) {
        EXPECT_FALSE(socket.Connect("127.0.0.1", port)) << port;
        EXPECT_EQ(socket.LastError(), EINVAL) << port;
    }
}

TEST(AsyncSocket, UnknownHostFailsWithALookupErrorThroughOnConnect) {
    RecordingSocket socket;
    const int error = ConnectAndWait(socket, "no-such-host.invalid", 21920);
    EXPECT_NE(error, 0);
    EXPECT_NE(error, ETIMEDOUT);
    EXPECT_FALSE(AsyncSocket::IsWouldBlock(error));
    EXPECT_FALSE(AsyncSocket::ErrorText(error).empty());
    RunEventsFor(100);
    EXPECT_EQ(socket.connects.size(), 1u);
    EXPECT_TRUE(socket.closes.empty());
    EXPECT_EQ(socket.receives, 0);
}

// A name server may take seconds to answer: Connect hands a host name to a lookup on the side
// and returns, and the connect follows from the event loop. A socket closed or destroyed before
// the answer never hears of it.
TEST(AsyncSocket, HostNameIsLookedUpWithoutHoldingUpTheCaller) {
    test::RawListener listener;
    RecordingSocket closed;
    ASSERT_TRUE(closed.Create(0));
    EXPECT_FALSE(closed.Connect("localhost", listener.Port()));
    EXPECT_TRUE(AsyncSocket::IsWouldBlock(closed.LastError()));
    {
        RecordingSocket destroyed;
        ASSERT_TRUE(destroyed.Create(0));
        EXPECT_FALSE(destroyed.Connect("localhost", listener.Port()));
    }
    // Nothing connects while the event loop does not run.
    EXPECT_LT(listener.Accept(200).Fd(), 0);
    closed.Close();
    RunEventsFor(200);
    EXPECT_TRUE(closed.connects.empty());
    EXPECT_LT(listener.Accept(0).Fd(), 0);
}

TEST(AsyncSocket, AcceptReceiveAndCloseReachTheirHandlers) {
    RecordingSocket listener;
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen(5));
    test::RawPeer peer;
    ASSERT_TRUE(peer.Connect(test::BoundPort(listener.Handle())));
    ASSERT_TRUE(RunEventsUntil([&] { return listener.accepts > 0; }));

    RecordingSocket connection;
    ASSERT_TRUE(listener.Accept(connection));
    EXPECT_FALSE(listener.Accept(connection));  // it holds a socket already

    peer.Write("hello", 5);
    ASSERT_TRUE(RunEventsUntil([&] { return connection.receives > 0; }));

    connection.SetWriteNotification(true);
    ASSERT_TRUE(RunEventsUntil([&] { return connection.sends > 0; }));

    peer.Close();
    ASSERT_TRUE(RunEventsUntil([&] { return !connection.closes.empty(); }));
    RunEventsFor(100);  // the end of the stream is reported once, not on every loop pass
    EXPECT_EQ(connection.closes.size(), 1u);
    connection.Close();
    EXPECT_FALSE(connection.IsCreated());
}

TEST(AsyncSocket, RestartedListenerCanTakeItsPortAgain) {
    int port = 0;
    {
        RecordingSocket listener;
        ASSERT_TRUE(listener.Create(0));
        ASSERT_TRUE(listener.Listen(5));
        port = test::BoundPort(listener.Handle());
        test::RawPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        RecordingSocket connection;
        ASSERT_TRUE(RunEventsUntil([&] { return listener.accepts > 0; }));
        ASSERT_TRUE(listener.Accept(connection));
        connection.Close();  // the server side closes first: its end lingers in TIME_WAIT
    }
    RecordingSocket again;
    EXPECT_TRUE(again.Create(port));
    EXPECT_TRUE(again.Listen(5));
}

// A connection handed over to other code keeps every byte unread: a peek takes nothing, and after
// the release the socket watches it no longer.
TEST(AsyncSocket, PeekTakesNothingAndReleaseHandsOverTheUnreadBytes) {
    RecordingSocket listener;
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen(5));
    test::RawPeer peer;
    ASSERT_TRUE(peer.Connect(test::BoundPort(listener.Handle())));
    ASSERT_TRUE(RunEventsUntil([&] { return listener.accepts > 0; }));
    // Counts its notifications and reads nothing.
    struct CountingSocket : AsyncSocket {
        int receives = 0;
        void OnReceive(int) override { ++receives; }
    } connection;
    ASSERT_TRUE(listener.Accept(connection));

    char first = 0;
    EXPECT_EQ(connection.Peek(&first, 1), 0);  // nothing has come yet
    ASSERT_TRUE(peer.Write("GET /", 5));
    ASSERT_TRUE(RunEventsUntil([&] { return connection.Peek(&first, 1) == 1; }));
    EXPECT_EQ(first, 'G');

    const int fd = connection.Release();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(connection.IsCreated());
    EXPECT_EQ(connection.Release(), -1);
    const int receivesBefore = connection.receives;
    RunEventsFor(100);
    EXPECT_EQ(connection.receives, receivesBefore);
    test::RawPeer handedOver(fd);
    char bytes[5] = {};
    ASSERT_TRUE(handedOver.ReadExactly(bytes, sizeof(bytes)));
    EXPECT_EQ(std::string(bytes, sizeof(bytes)), "GET /");
}

}  // namespace
}  // namespace tavrix::platform
