// Servers for the client's tests, played byte by byte on real loopback sockets.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "event_loop.h"
#include "loopback.h"
#include "server_connection.h"
#include "wire_protocol.h"

namespace tavrix::client::test {

using tavrix::test::MessageBytes;
using tavrix::test::RawListener;
using tavrix::test::RawPeer;
using tavrix::test::RunEventsFor;
using tavrix::test::RunEventsUntil;

struct WireMessage {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> payload;
};

inline std::vector<std::uint8_t> ReplyPayload(std::int32_t blockSize, std::int32_t desktopWidth,
                                              std::int32_t desktopHeight,
                                              std::int32_t useJpeg = 0) {
    std::vector<std::uint8_t> payload(sizeof(ServerReply));
    WriteRecord(ServerReply{blockSize, desktopWidth, desktopHeight, useJpeg}, payload.data());
    return payload;
}

// A server on the test's own thread. The client's side runs in the event loop, which the
// waits here keep turning.
class FakeServer {
public:
    explicit FakeServer(ServerConnection& client) : client_(client) {}

    int Port() const { return listener_.Port(); }
    RawPeer& Peer() { return peer_; }

    // Starts the client's connection to this server and accepts it.
    bool AcceptClient(const char* host = "127.0.0.1") {
        client_.ConnectToServer(Port(), host, "secret");
        return AcceptWaitingClient();
    }

    // Accepts the client's connection, which comes from the event loop once a host name is
    // looked up.
    bool AcceptWaitingClient() {
        RunEventsUntil([this] {
            peer_ = listener_.Accept(0);
            return peer_.Fd() >= 0;
        });
        return peer_.Fd() >= 0;
    }

    // The next message the client sends, waiting at most timeoutMs.
    bool Read(WireMessage& message, int timeoutMs = 5000) {
        if (!WaitReadable(timeoutMs)) {
            return false;
        }
        MessageHeader header{};
        if (!peer_.ReadExactly(&header, sizeof(header)) || header.length < 0) {
            return false;
        }
        message.type = header.type;
        message.payload.assign(static_cast<std::size_t>(header.length), 0);
        return header.length == 0 ||
               peer_.ReadExactly(message.payload.data(), message.payload.size());
    }

    // The client sent nothing within the given time.
    bool NothingSentWithin(int milliseconds) {
        RunEventsFor(milliseconds);
        return !Readable();
    }

    // A client knocked at this server without being accepted yet.
    bool ClientWaiting(int timeoutMs) { return listener_.Accept(timeoutMs).Fd() >= 0; }

    bool Send(std::uint32_t type, const std::vector<std::uint8_t>& payload) {
        return peer_.Write(MessageBytes(type, payload));
    }

    // Accepts the client, takes its PTYPE_INITIALIZATION and replies, until the client counts
    // itself connected.
    bool SignIn(std::int32_t blockSize, std::int32_t desktopWidth, std::int32_t desktopHeight,
                std::int32_t useJpeg = 0) {
        WireMessage init;
        return AcceptClient() && Read(init) && init.type == PTYPE_INITIALIZATION &&
               Send(PTYPE_SERVERREPLY,
                    ReplyPayload(blockSize, desktopWidth, desktopHeight, useJpeg)) &&
               RunEventsUntil([this] { return client_.IsConnected(); });
    }

    // The client closed the connection within the given time.
    bool ClientClosed(int timeoutMs = 5000) {
        return RunEventsUntil([this] { return !client_.IsSocketOpen(); }, timeoutMs) &&
               peer_.WaitForClose(timeoutMs);
    }

private:
    bool Readable() {
        pollfd entry{peer_.Fd(), POLLIN, 0};
        return poll(&entry, 1, 0) == 1;
    }
    bool WaitReadable(int timeoutMs) {
        return RunEventsUntil([this] { return Readable(); }, timeoutMs);
    }

    ServerConnection& client_;
    RawListener listener_;
    RawPeer peer_;
};

// A server on a thread of its own, for tests in which the code under test holds the test's
// thread in a modal loop. After the client's PTYPE_INITIALIZATION it sends the given messages
// (each header and payload bytes), then waits for the client to close.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::vector<std::uint8_t>> messages)
        : thread_([this, messages = std::move(messages)] { Run(messages); }) {}
    ~ScriptedServer() { Join(); }

    int Port() const { return port_; }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool ReceivedInitialization() const { return receivedInit_; }
    bool SawClientClose() const { return sawClose_; }
    // The client sent a message after its PTYPE_INITIALIZATION: it counts itself connected,
    // since nothing else goes out before the server's reply.
    bool HeardFromConnectedClient() const { return heardConnected_; }

private:
    static constexpr int kWaitMs = 20000;

    void Run(const std::vector<std::vector<std::uint8_t>>& messages) {
        RawPeer peer = listener_.Accept(kWaitMs);
        std::uint8_t init[sizeof(MessageHeader) + sizeof(InitializationPayload)];
        if (peer.Fd() < 0 || !peer.ReadExactly(init, sizeof(init), kWaitMs)) {
            return;
        }
        receivedInit_ = true;
        for (const auto& message : messages) {
            peer.Write(message);
        }
        std::uint8_t header[sizeof(MessageHeader)];
        heardConnected_ = peer.ReadExactly(header, sizeof(header), kWaitMs);
        sawClose_ = peer.WaitForClose(kWaitMs);
    }

    RawListener listener_;
    int port_ = listener_.Port();
    std::atomic<bool> receivedInit_ = false;
    std::atomic<bool> sawClose_ = false;
    std::atomic<bool> heardConnected_ = false;
    std::thread thread_;
};

}  // namespace tavrix::client::test
