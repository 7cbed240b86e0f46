// The front door on the handheld's port: a browser gets the page and opens its WebSocket there,
// and a client on that WebSocket is a client as one over TCP is: the same sign-in, messages,
// refusals and reports. Hostile visitors are refused with an HTTP status or a close code, and
// the server still serves afterwards.
#include <sys/socket.h>

#include <QFile>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "allowed_hosts.h"
#include "client_connection.h"
#include "event_loop.h"
#include "front_door.h"
#include "loopback.h"
#include "memory_capture.h"
#include "peer_inbox.h"
#include "server_parts.h"
#include "sign_in.h"
#include "status_recorder.h"
#include "temp_folder.h"
#include "web_peer.h"
#include "websocket_channel.h"
#include "websocket_guard.h"

namespace tavrix::server {
namespace {

using test::BodyOf;
using test::Bytes;
using test::CloseCodeIn;
using test::MessageBytes;
using test::PeerMessage;
using test::RawPeer;
using test::RawWebSocket;
using test::ReadFromServer;
using test::RunEventsUntil;
using test::StatusLineOf;
using test::UntilClosed;

constexpr int kDesktopWidth = 640;
constexpr int kDesktopHeight = 480;

// The handheld's sign-in, for a view of 320 x 188 at (10, 20), sequence 7.
std::vector<std::uint8_t> InitializationBytes(const std::string& password) {
    return test::InitializationMessage(password, ViewRequest{10, 20, 320, 188, 7, 0});
}

// A protocol message as the page sends and receives it: one binary frame.
PeerMessage FromFrame(const QByteArray& frame) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
    const auto header = ReadRecord<MessageHeader>(bytes);
    return PeerMessage{header.type, {bytes + sizeof(header), bytes + frame.size()}};
}

// The page's answer that proves the password over its challenge, for the same view.
std::vector<std::uint8_t> AnswerBytes(const std::string& password,
                                      const SignInChallenge& challenge) {
    return test::SignInAnswerMessage(
        test::PasswordAnswer(password, challenge, ViewRequest{10, 20, 320, 188, 7, 0}));
}

// The browser page's end of the WebSocket, opened from a page of `origin` (none: no browser).
// The server's challenge, its first message, is kept apart from the frames that follow.
struct PageSocket {
    explicit PageSocket(int port, const QString& origin = {}) : socket(origin) {
        QObject::connect(&socket, &QWebSocket::connected, [this] { opened = true; });
        QObject::connect(
            &socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& frame) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
                if (!challenge && frames.empty()) {
                    challenge = test::ChallengeOf(bytes, frame.size());
                    if (challenge) {
                        return;
                    }
                }
                frames.push_back(frame);
            });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/session").arg(port)));
    }
    bool WaitOpen() {
        return RunEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool WaitClosed(int timeoutMs = 5000) {
        return RunEventsUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                              timeoutMs);
    }
    void Send(const std::vector<std::uint8_t>& bytes) {
        socket.sendBinaryMessage(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size())));
    }
    bool WaitFrames(std::size_t count, int timeoutMs = 5000) {
        return RunEventsUntil([&] { return frames.size() >= count; }, timeoutMs);
    }
    // Answers the challenge with the password, once it came.
    bool SignIn(const std::string& password) {
        if (!RunEventsUntil([&] { return challenge.has_value(); })) {
            return false;
        }
        Send(AnswerBytes(password, *challenge));
        return true;
    }

    QWebSocket socket;
    bool opened = false;
    std::optional<SignInChallenge> challenge;
    std::vector<QByteArray> frames;
};

// The server's connection code with a painted desktop in memory, listening on a free port.
class FrontDoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop.Fill(0, 0, kDesktopWidth / 2, kDesktopHeight / 2, {200, 30, 30});
        desktop.Fill(kDesktopWidth / 2, kDesktopHeight / 3, 90, 140, {20, 160, 240});
        server.settings.magic = SETTINGS_MAGIC;
        server.settings.blockSize = 64;
        server.settings.useJpeg = 0;
        std::strcpy(server.settings.password, "secret");
        ASSERT_TRUE(server.capture.RebuildCapture());
        server.connection.ListenIfIdle(0);
        port = server.connection.ListeningPort();
        ASSERT_GT(port, 0);
    }

    std::string Ask(const std::string& request) {
        RawPeer peer;
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(peer.Write(Bytes(request)));
        return ReadFromServer(peer);
    }

    RawPeer SignedInOverTcp() {
        RawPeer peer;
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(peer.Write(InitializationBytes("secret")));
        EXPECT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
        PeerMessage reply;
        EXPECT_TRUE(test::PeerInbox(peer).Next(reply));
        EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
        return peer;
    }

    // A TCP client signs in and its view request is taken: the server serves.
    void ExpectServesTcpClient() {
        RawPeer peer = SignedInOverTcp();
        std::vector<std::uint8_t> request(sizeof(ViewRequest));
        WriteRecord(ViewRequest{0, 0, 240, 268, 9, 0}, request.data());
        ASSERT_TRUE(peer.Write(MessageBytes(PTYPE_CLIENTSETTINGS, request)));
        EXPECT_TRUE(RunEventsUntil([&] { return PendingSequence(server.capture) == 9; }));
    }

    // The status line of the answer to a WebSocket upgrade with these headers besides its own.
    std::string Upgrade(const std::string& headers) {
        RawPeer peer;
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(peer.Write(Bytes("GET /session HTTP/1.1\r\n" + headers +
                                     "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Version: 13\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
        return StatusLineOf(ReadFromServer(peer, [](const std::string& bytes) {
            return bytes.find("\r\n\r\n") != std::string::npos;
        }));
    }

    std::string LastReport() const { return reports.lines.empty() ? "" : reports.lines.back(); }

    platform::MemoryCapture desktop{kDesktopWidth, kDesktopHeight};
    StatusRecorder reports;
    ServerParts<> server{desktop, &reports};
    int port = 0;
};

TEST_F(FrontDoorTest, ServesThePageAndRefusesWhatItDoesNotServe) {
    QFile page(QStringLiteral(":/web/index.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const std::string index = page.readAll().toStdString();

    std::string answer = Ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self';"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), index);
    EXPECT_EQ(BodyOf(Ask("GET /index.html?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), index);
    answer = Ask("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(index.size())), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "");

    struct Case {
        std::string request;
        const char* statusLine;
    };
    const Case cases[] = {
        {"GET /nothing.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /../CMakeLists.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 405 Method Not Allowed"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 426 Upgrade Required"},
        {"GET / HTTP/1.1\r\nHost tavrix\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET / HTTP/1.1\r\nCookie: " + std::string(20000, 'c') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(StatusLineOf(Ask(row.request)), row.statusLine) << row.request.substr(0, 60);
    }
    ExpectServesTcpClient();
}

// A page of another site whose name leads to this machine (DNS rebinding) asks for its own name:
// refused, for pages and WebSockets alike, until the owner lists the name, which counts at once.
// Behind a TLS proxy that forwards the Host and says it came over TLS, the page's WebSocket opens.
TEST_F(FrontDoorTest, AHostThatIsNoNameOfThisMachineIsServedOnlyOnceListed) {
    test::TempFolder folder;
    const std::filesystem::path list = folder.Path() / kAllowedHostsFile;
    server.connection.AllowHostsListedIn(list);
    const std::string pageRequest = "GET / HTTP/1.1\r\nHost: desktop.example.net\r\n\r\n";
    const std::string proxied =
        "Host: desktop.example.net\r\nOrigin: https://desktop.example.net\r\n"
        "X-Forwarded-Proto: https\r\n";

    const std::string answer = Ask(pageRequest);
    EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(BodyOf(answer).find("add the name on a line of its own to the file allowed-hosts"),
              std::string::npos)
        << BodyOf(answer);
    EXPECT_EQ(LastReport(),
              "Refused a request from 127.0.0.1 for \"desktop.example.net\", which is no name of "
              "this machine: to serve it, list the name in " +
                  list.native() + ".");
    EXPECT_EQ(Upgrade("Host: desktop.example.net:" + std::to_string(port) +
                      "\r\nOrigin: http://desktop.example.net:" + std::to_string(port) + "\r\n"),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Upgrade(proxied), "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(server.connection.HasClientConnection());

    std::ofstream(list) << "# the TLS proxy in front\ndesktop.example.net\n";
    EXPECT_EQ(StatusLineOf(Ask(pageRequest)), "HTTP/1.1 200 OK");
    EXPECT_EQ(Upgrade(proxied), "HTTP/1.1 101 Switching Protocols");
    // Its scheme as the proxy tells it: a plain page of that name is another site.
    EXPECT_EQ(Upgrade("Host: desktop.example.net\r\nOrigin: http://desktop.example.net\r\n"
                      "X-Forwarded-Proto: https\r\n"),
              "HTTP/1.1 403 Forbidden");
    ExpectServesTcpClient();
}

// A page of another site, or of another port on this machine, opens the session: refused at
// the handshake, and reported; the server's own page opens it and signs in.
TEST_F(FrontDoorTest, AWebSocketFromAPageOfAnotherSiteNeverOpens) {
    PageSocket foreign(port, QStringLiteral("http://127.0.0.1:8000"));
    ASSERT_TRUE(RunEventsUntil([&] { return !reports.lines.empty(); }));
    EXPECT_EQ(LastReport(),
              "Refused a WebSocket from 127.0.0.1 opened by a page of another site, "
              "\"http://127.0.0.1:8000\".");
    ASSERT_TRUE(foreign.WaitClosed());
    EXPECT_FALSE(foreign.opened);
    EXPECT_TRUE(foreign.frames.empty());
    EXPECT_FALSE(server.connection.HasClientConnection());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    EXPECT_EQ(Upgrade(host + "Origin: null\r\n"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Upgrade(host + "Origin: https://127.0.0.1:" + std::to_string(port) + "\r\n"),
              "HTTP/1.1 403 Forbidden");

    PageSocket own(port, QStringLiteral("http://127.0.0.1:%1").arg(port));
    ASSERT_TRUE(own.WaitOpen());
    ASSERT_TRUE(own.SignIn("secret"));
    ASSERT_TRUE(own.WaitFrames(1));
    EXPECT_EQ(FromFrame(own.frames[0]).type, PTYPE_SERVERREPLY);
    EXPECT_TRUE(server.connection.IsConnected());
}

// A page that keeps trying is reported at its 1st, 10th, 100th, ... refusal, not at each.
TEST_F(FrontDoorTest, RefusalsOfOnePeerAreReportedAtPowersOfTen) {
    for (int attempt = 1; attempt <= 12; ++attempt) {
        EXPECT_EQ(StatusLineOf(Ask("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n")),
                  "HTTP/1.1 403 Forbidden");
    }
    std::vector<std::string> refusals;
    std::copy_if(reports.lines.begin(), reports.lines.end(), std::back_inserter(refusals),
                 [](const std::string& line) { return line.starts_with("Refused "); });
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_FALSE(refusals[0].ends_with("from that address)")) << refusals[0];
    EXPECT_TRUE(refusals[1].ends_with(". (refusal 10 from that address)")) << refusals[1];
    ExpectServesTcpClient();
}

// A visitor that trickles its request, or sends nothing while a client is signed in, is turned
// away within the deadline.
TEST_F(FrontDoorTest, SlowAndSilentVisitorsAreTurnedAway) {
    RawPeer slow;
    ASSERT_TRUE(slow.Connect(port));
    ASSERT_TRUE(slow.Write(Bytes("GET / HTTP/1.1\r\nHost: ta")));
    EXPECT_EQ(StatusLineOf(ReadFromServer(slow, UntilClosed, kRequestDeadlineMs + 5000)),
              "HTTP/1.1 408 Request Timeout");

    RawPeer client = SignedInOverTcp();
    RawPeer silent;
    ASSERT_TRUE(silent.Connect(port));
    EXPECT_EQ(ReadFromServer(silent, UntilClosed, kRequestDeadlineMs + 5000), "");
    EXPECT_TRUE(silent.WaitForClose(0));
    EXPECT_TRUE(server.connection.IsConnected());
}

// Everything a client receives from its sign-in through its first blocks, over TCP or over the
// WebSocket, from a server of its own.
std::vector<PeerMessage> FirstMessages(bool overWebSocket) {
    constexpr std::size_t kMessages = 8;
    platform::MemoryCapture desktop{kDesktopWidth, kDesktopHeight};
    desktop.Fill(0, 0, kDesktopWidth / 2, kDesktopHeight / 2, {200, 30, 30});
    desktop.Fill(100, 50, 90, 140, {20, 160, 240});
    ServerParts<> server{desktop};
    server.settings.blockSize = 64;
    std::strcpy(server.settings.password, "secret");
    EXPECT_TRUE(server.capture.RebuildCapture());
    server.connection.ListenIfIdle(0);
    const int port = server.connection.ListeningPort();
    // The frame step runs whenever nothing has come for a moment.
    std::vector<PeerMessage> messages;
    const auto receive = [&](const std::function<bool(PeerMessage&)>& next) {
        for (int round = 0; round < 200 && messages.size() < kMessages; ++round) {
            PeerMessage message;
            if (next(message)) {
                messages.push_back(message);
            } else {
                server.capture.CaptureFrame();
            }
        }
    };
    if (overWebSocket) {
        PageSocket page(port);
        EXPECT_TRUE(page.WaitOpen());
        EXPECT_TRUE(page.SignIn("secret"));
        std::size_t taken = 0;
        receive([&](PeerMessage& message) {
            if (!page.WaitFrames(taken + 1, 50)) {
                return false;
            }
            message = FromFrame(page.frames[taken++]);
            return true;
        });
    } else {
        RawPeer peer;
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(peer.Write(InitializationBytes("secret")));
        test::PeerInbox inbox(peer);
        receive([&](PeerMessage& message) { return inbox.Next(message, 50); });
    }
    messages.resize(std::min(messages.size(), kMessages));
    EXPECT_EQ(messages.size(), kMessages);
    return messages;
}

TEST_F(FrontDoorTest, AWebSocketClientGetsWhatATcpClientGets) {
    const std::vector<PeerMessage> overTcp = FirstMessages(false);
    const std::vector<PeerMessage> overWebSocket = FirstMessages(true);
    ASSERT_FALSE(overTcp.empty());
    EXPECT_EQ(overTcp.front().type, PTYPE_SERVERREPLY);
    ASSERT_EQ(overTcp.size(), overWebSocket.size());
    for (std::size_t i = 0; i < overTcp.size(); ++i) {
        EXPECT_EQ(overWebSocket[i].type, overTcp[i].type) << "message " << i;
        EXPECT_EQ(overWebSocket[i].payload, overTcp[i].payload) << "message " << i;
        if (i > 0) {
            EXPECT_EQ(overTcp[i].type, PTYPE_BLOCKUPDATE) << "message " << i;
        }
    }
}

// A send leaves nothing queued that the kernel would take, as over TCP: every block due in a
// frame step goes to a WebSocket client in that step, none is held back for the next one.
TEST_F(FrontDoorTest, EveryBlockDueInAFrameStepReachesAWebSocketClientInThatStep) {
    server.settings.maxBlocksPerFrame = 4096;
    server.settings.resendInterval = 60000;
    PageSocket page(port);
    ASSERT_TRUE(page.WaitOpen());
    ASSERT_TRUE(page.SignIn("secret"));
    ASSERT_TRUE(page.WaitFrames(1));
    ASSERT_EQ(FromFrame(page.frames[0]).type, PTYPE_SERVERREPLY);

    // One step takes the signed-in view (320 x 188 at (10, 20)) and sends every block of it:
    // 6 columns by 4 rows of 64-pixel blocks.
    constexpr std::size_t kViewBlocks = 6 * 4;
    server.capture.CaptureFrame();
    EXPECT_FALSE(server.capture.HasFrameWork());
    ASSERT_TRUE(page.WaitFrames(1 + kViewBlocks));
    for (std::size_t i = 1; i < page.frames.size(); ++i) {
        EXPECT_EQ(FromFrame(page.frames[i]).type, PTYPE_BLOCKUPDATE) << "frame " << i;
    }
}

// What waits for a WebSocket client is counted on the connection under it, the kernel's queue
// included, and falls back to 0 as the client reads.
TEST_F(FrontDoorTest, WhatWaitsForAWebSocketClientRisesAndFallsAsItReads) {
    RawPeer peer;
    SignInChallenge challenge{};
    ASSERT_TRUE(RawWebSocket(peer, port, 4096, &challenge));
    ASSERT_TRUE(peer.Write(test::PasswordAnswerFrame("secret", challenge)));
    ASSERT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));

    const std::vector<std::uint8_t> payload(20000, 0x5A);
    std::size_t lastQueued = 0;
    for (int i = 0; i < 10; ++i) {
        server.connection.Send(payload.data(), PTYPE_BLOCKUPDATE,
                               static_cast<std::int32_t>(payload.size()));
        EXPECT_GT(server.connection.QueuedBytes(), lastQueued) << "message " << i;
        lastQueued = server.connection.QueuedBytes();
    }
    EXPECT_GT(server.connection.QueuedBytes(), server.connection.PendingSendBytes());

    std::size_t read = 0;
    const bool drained = RunEventsUntil(
        [&] {
            char buffer[65536];
            const ssize_t got = recv(peer.Fd(), buffer, sizeof(buffer), MSG_DONTWAIT);
            read += got > 0 ? static_cast<std::size_t>(got) : 0;
            return server.connection.QueuedBytes() == 0 && peer.Unread() == 0;
        },
        20000);
    EXPECT_TRUE(drained) << server.connection.QueuedBytes() << " still queued";
    EXPECT_GE(read, 10 * (sizeof(MessageHeader) + payload.size()));
    EXPECT_TRUE(server.connection.IsConnected());
}

TEST_F(FrontDoorTest, AWebSocketClientSignsInCountsItsBytesAndIsDroppedAsOverTcp) {
    PageSocket page(port);
    ASSERT_TRUE(page.WaitOpen());
    EXPECT_EQ(LastReport(), "Connected to client.");
    ASSERT_TRUE(RunEventsUntil([&] { return page.challenge.has_value(); }));
    server.connection.SentByteCounter() = 0;
    ASSERT_TRUE(page.SignIn("secret"));
    ASSERT_TRUE(page.WaitFrames(1));
    EXPECT_TRUE(server.connection.IsConnected());
    EXPECT_EQ(FromFrame(page.frames[0]).type, PTYPE_SERVERREPLY);
    EXPECT_EQ(page.frames[0].size(), 24);
    EXPECT_EQ(server.connection.SentByteCounter(), 24);

    // The same rules: a 13-byte PTYPE_MOUSEINPUT ends the connection with the same report.
    page.Send(MessageBytes(PTYPE_MOUSEINPUT, std::vector<std::uint8_t>(13)));
    ASSERT_TRUE(page.WaitClosed());
    EXPECT_EQ(LastReport(), "Bad PTYPE_MOUSEINPUT (13)");
    EXPECT_FALSE(server.connection.IsConnected());
    EXPECT_EQ(page.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);

    PageSocket wrong(port);
    ASSERT_TRUE(wrong.WaitOpen());
    ASSERT_TRUE(wrong.SignIn("guess"));
    ASSERT_TRUE(wrong.WaitClosed());
    ASSERT_EQ(wrong.frames.size(), 1u);
    const PeerMessage drop = FromFrame(wrong.frames[0]);
    EXPECT_EQ(drop.type, PTYPE_DROPMESSAGE);
    EXPECT_EQ(std::string(drop.payload.begin(), drop.payload.end()),
              std::string("Invalid password.", sizeof("Invalid password.")));
    ExpectServesTcpClient();
}

// A page loaded while a handheld is signed in leaves it alone; the page's WebSocket is then
// refused, with a reason the page can show.
TEST_F(FrontDoorTest, APageLoadLeavesTheSignedInClientAndItsWebSocketIsRefused) {
    RawPeer client = SignedInOverTcp();
    EXPECT_EQ(StatusLineOf(Ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), "HTTP/1.1 200 OK");
    PageSocket page(port);
    ASSERT_TRUE(page.WaitClosed());
    EXPECT_EQ(page.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(page.socket.closeReason(), QString::fromUtf8(kRefusedReason));
    EXPECT_TRUE(page.frames.empty());
    EXPECT_TRUE(server.connection.IsConnected());

    std::vector<std::uint8_t> request(sizeof(ViewRequest));
    WriteRecord(ViewRequest{0, 0, 240, 268, 9, 0}, request.data());
    ASSERT_TRUE(client.Write(MessageBytes(PTYPE_CLIENTSETTINGS, request)));
    EXPECT_TRUE(RunEventsUntil([&] { return PendingSequence(server.capture) == 9; }));
    EXPECT_TRUE(server.connection.IsConnected());
}

// Every connection the door held is freed once it ends: many page sessions one after another
// never fill it.
TEST_F(FrontDoorTest, SessionsOneAfterAnotherLeaveTheDoorOpen) {
    for (int session = 0; session < 2 * kMaxDoorConnections; ++session) {
        PageSocket page(port);
        ASSERT_TRUE(page.WaitOpen()) << "session " << session;
        page.socket.close();
        ASSERT_TRUE(page.WaitClosed()) << "session " << session;
        ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
        EXPECT_EQ(StatusLineOf(Ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), "HTTP/1.1 200 OK")
            << "session " << session;
    }
}

TEST_F(FrontDoorTest, HostileWebSocketsAreRefusedAndTheServerStillServes) {
    // Frames that are not one protocol message each.
    struct Case {
        bool text;
        std::vector<std::uint8_t> frame;
        const char* report;
    };
    std::vector<std::uint8_t> lying = test::HeaderBytes(PTYPE_MOUSEINPUT, 100);
    lying.resize(lying.size() + 4);
    const Case cases[] = {
        {true, Bytes("hello"), "WebSocket text message refused."},
        {false, {1, 2, 3, 4, 5}, "WebSocket frame of 5 bytes is not one message."},
        {false, lying, "WebSocket frame of 12 bytes is not one message."},
    };
    for (const Case& row : cases) {
        PageSocket page(port);
        ASSERT_TRUE(page.WaitOpen());
        if (row.text) {
            page.socket.sendTextMessage(QString::fromLatin1("hello"));
        } else {
            page.Send(row.frame);
        }
        ASSERT_TRUE(page.WaitClosed()) << row.report;
        EXPECT_EQ(LastReport(), row.report);
        EXPECT_EQ(page.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }

    // A frame that announces far more than a client may send is refused before it is read.
    RawPeer huge;
    ASSERT_TRUE(RawWebSocket(huge, port));
    const std::vector<std::uint8_t> hugeHeader = {0x82, 0xFF, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_TRUE(huge.Write(hugeHeader));
    EXPECT_EQ(CloseCodeIn(ReadFromServer(huge)), QWebSocketProtocol::CloseCodeTooMuchData);

    // A WebSocket that never signs in is dropped at the sign-in deadline, as over TCP.
    PageSocket silent(port);
    ASSERT_TRUE(silent.WaitOpen());
    ASSERT_TRUE(silent.WaitClosed(kSignInDeadlineMs + 5000));
    EXPECT_EQ(LastReport(), "Client did not sign in within 10 seconds.");
    EXPECT_EQ(silent.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_FALSE(server.connection.HasClientConnection());

    ExpectServesTcpClient();
}

// What the server sent after the answer to the request head, if that is in bytes.
std::string AfterHead(const std::string& bytes) {
    const std::size_t head = bytes.find("\r\n\r\n");
    return head == std::string::npos ? bytes : bytes.substr(head + 4);
}

// A client must mask every frame: one without a mask closes the WebSocket with a protocol error,
// before sign-in, after it, or when it came with the request head, and nothing in it is taken.
TEST_F(FrontDoorTest, AnUnmaskedFrameClosesTheWebSocketWithAProtocolError) {
    constexpr std::uint32_t kKey = 0x1234ABCD;
    // Frames sent with the request head come before any challenge: they answer none.
    const std::vector<std::uint8_t> signIn = test::ClientFrame(AnswerBytes("secret", {}));
    const auto view = [](std::uint16_t sequence, std::optional<std::uint32_t> key) {
        std::vector<std::uint8_t> request(sizeof(ViewRequest));
        WriteRecord(ViewRequest{0, 0, 240, 268, sequence, 0}, request.data());
        return test::ClientFrame(MessageBytes(PTYPE_CLIENTSETTINGS, request), 0x2, key);
    };
    const auto joined = [](std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    struct Case {
        const char* name;
        bool signedInFirst;
        bool withHead;  // the frames go in one write with the request head
        std::vector<std::uint8_t> frames;
    };
    const Case cases[] = {
        {"an unmasked sign-in", false, false,
         test::ClientFrame(AnswerBytes("secret", {}), 0x2, std::nullopt)},
        {"an unmasked sign-in with the request head", false, true,
         test::ClientFrame(AnswerBytes("secret", {}), 0x2, std::nullopt)},
        {"a masked sign-in and an unmasked view request with the request head", false, true,
         joined(signIn, view(9, std::nullopt))},
        {"an unmasked ping after sign-in", true, false, test::ClientFrame({}, 0x9, std::nullopt)},
        {"a masked view request, then an unmasked one in the same write", true, false,
         joined(view(8, kKey), view(9, std::nullopt))},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        RawPeer peer;
        std::string bytes;
        if (row.withHead) {
            ASSERT_TRUE(peer.Connect(port));
            ASSERT_TRUE(peer.Write(joined(Bytes(test::WebSocketRequest()), row.frames)));
        } else {
            SignInChallenge challenge{};
            ASSERT_TRUE(RawWebSocket(peer, port, 0, &challenge));
            if (row.signedInFirst) {
                ASSERT_TRUE(peer.Write(test::PasswordAnswerFrame("secret", challenge)));
                ASSERT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
            }
            ASSERT_TRUE(peer.Write(row.frames));
        }
        bytes = ReadFromServer(peer);
        EXPECT_EQ(CloseCodeIn(bytes), QWebSocketProtocol::CloseCodeProtocolError);
        EXPECT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
        EXPECT_NE(server.capture.PendingView().value_or(ViewRequest{}).sequence, 9);
        // What the unmasked frame carried was not taken: no reply to a sign-in in it.
        const std::vector<int> opcodes = test::FrameOpcodes(AfterHead(bytes));
        EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0x2), row.signedInFirst ? 1 : 0);
        // Frames that came with the head are found before the WebSocket has a place.
        EXPECT_EQ(LastReport(), row.withHead ? "" : kUnmaskedFrameReport);
        reports.lines.clear();
    }
    ExpectServesTcpClient();
}

// Frames cut anywhere (the request head with the first byte of a frame, inside a header, its
// extended length or its mask key, inside a payload) are read whole, in order, and answered.
// The TCP stream and the WebSocket cut messages with the same framer: a view request split at
// each of its byte boundaries, across two writes of the stream or two frames of one WebSocket
// message, arrives whole, and the sequence of each shows it was taken.
TEST_F(FrontDoorTest, AMessageSplitAtEveryByteBoundaryArrivesWholeOverTcpAndWebSocket) {
    const auto viewRequest = [](std::uint16_t sequence) {
        std::vector<std::uint8_t> request(sizeof(ViewRequest));
        WriteRecord(ViewRequest{0, 0, 240, 268, sequence, 0}, request.data());
        return MessageBytes(PTYPE_CLIENTSETTINGS, request);
    };
    const std::size_t size = viewRequest(0).size();
    struct Way {
        const char* name;
        std::function<bool(RawPeer&)> signIn;
        std::function<bool(RawPeer&, const std::vector<std::uint8_t>&, std::size_t)> sendSplit;
    };
    const Way ways[] = {
        {"TCP",
         [&](RawPeer& peer) {
             return peer.Connect(port) && peer.Write(InitializationBytes("secret"));
         },
         [](RawPeer& peer, const std::vector<std::uint8_t>& bytes, std::size_t cut) {
             const bool first = peer.Write(bytes.data(), cut);
             test::RunEventsFor(2);  // the server reads each piece on its own
             return first && peer.Write(bytes.data() + cut, bytes.size() - cut);
         }},
        {"WebSocket",
         [&](RawPeer& peer) {
             SignInChallenge challenge{};
             return RawWebSocket(peer, port, 0, &challenge) &&
                    peer.Write(test::PasswordAnswerFrame("secret", challenge));
         },
         [](RawPeer& peer, const std::vector<std::uint8_t>& bytes, std::size_t cut) {
             const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + cut);
             const std::vector<std::uint8_t> tail(bytes.begin() + cut, bytes.end());
             const bool first = peer.Write(test::ClientFrame(head, 0x2, 0xA5C3E187u, false));
             test::RunEventsFor(2);
             return first && peer.Write(test::ClientFrame(tail, 0x0, 0x1234567u, true));
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        RawPeer peer;
        ASSERT_TRUE(way.signIn(peer));
        ASSERT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
        for (std::size_t cut = 1; cut < size; ++cut) {
            const auto sequence = static_cast<std::uint16_t>(100 + cut);
            ASSERT_TRUE(way.sendSplit(peer, viewRequest(sequence), cut)) << cut;
            ASSERT_TRUE(RunEventsUntil([&] { return PendingSequence(server.capture) == sequence; }))
                << "cut at " << cut;
        }
        EXPECT_TRUE(server.connection.IsConnected());
        peer.Close();
        ASSERT_TRUE(RunEventsUntil([&] { return !server.connection.HasClientConnection(); }));
    }
}

TEST_F(FrontDoorTest, MaskedFramesCutAnywhereAreReadWhole) {
    constexpr std::uint32_t kKey = 0xA5C3E187;
    std::vector<std::uint8_t> request(sizeof(ViewRequest));
    WriteRecord(ViewRequest{0, 0, 240, 268, 9, 0}, request.data());
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    // Writes the frames in pieces, cut at every byte of each header and mask key and in the
    // middle of each payload; the server reads each piece on its own.
    const auto sendCut = [&](std::vector<std::uint8_t> stream,
                             const std::vector<std::vector<std::uint8_t>>& frames) {
        std::vector<std::size_t> cuts;
        for (const std::vector<std::uint8_t>& frame : frames) {
            const std::size_t start = stream.size();
            const std::size_t lengthBytes = (frame[1] & 0x7F) == 126   ? 2
                                            : (frame[1] & 0x7F) == 127 ? 8
                                                                       : 0;
            for (std::size_t i = 1; i <= 2 + lengthBytes + 4; ++i) {
                cuts.push_back(start + i);
            }
            cuts.push_back(start + (2 + lengthBytes + 4 + frame.size()) / 2);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        cuts.push_back(stream.size());
        std::size_t at = 0;
        for (const std::size_t cut : cuts) {
            ASSERT_TRUE(peer.Write(stream.data() + at, cut - at));
            at = cut;
            test::RunEventsFor(2);
        }
    };
    // The request head with a ping cut into it; then, once the challenge came, its answer,
    // frames with 16-bit and 64-bit lengths (block checks of a length the server passes over)
    // and a view request whose sequence shows that all came through.
    sendCut(Bytes(test::WebSocketRequest()), {test::ClientFrame({'h', 'i'}, 0x9, kKey)});
    std::string sent = ReadFromServer(peer, [](const std::string& sofar) {
        const std::vector<int> opcodes = test::FrameOpcodes(AfterHead(sofar));
        return std::count(opcodes.begin(), opcodes.end(), 0x2) +
                   std::count(opcodes.begin(), opcodes.end(), 0xA) ==
               2;
    });
    const std::string afterHead = AfterHead(sent);
    // The challenge is the first frame, with a header of two bytes.
    ASSERT_GE(afterHead.size(), 2 + sizeof(MessageHeader) + sizeof(SignInChallenge));
    const std::optional<SignInChallenge> challenge =
        test::ChallengeOf(reinterpret_cast<const std::uint8_t*>(afterHead.data() + 2),
                          sizeof(MessageHeader) + sizeof(SignInChallenge));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(test::FrameOpcodes(afterHead), (std::vector<int>{0x2, 0xA}));
    sendCut(
        {},
        {
            test::ClientFrame(AnswerBytes("secret", *challenge), 0x2, kKey),
            test::ClientFrame(MessageBytes(PTYPE_VERIFYBLOCKS, std::vector<std::uint8_t>(300, 7)),
                              0x2, kKey),
            test::ClientFrame(MessageBytes(PTYPE_VERIFYBLOCKS, std::vector<std::uint8_t>(70000, 7)),
                              0x2, kKey),
            test::ClientFrame(MessageBytes(PTYPE_CLIENTSETTINGS, request), 0x2, kKey),
        });
    EXPECT_TRUE(RunEventsUntil(
        [&] { return server.capture.PendingView().value_or(ViewRequest{}).sequence == 9; }));
    EXPECT_TRUE(server.connection.IsConnected());
}

// The server pings an idle WebSocket, so that proxies keep it; a peer that no longer answers
// (gone, or stuck in the middle of a frame) is dropped at the next ping.
TEST_F(FrontDoorTest, AnIdleWebSocketIsPingedAndDroppedWhenItStopsAnswering) {
    RawPeer peer;
    SignInChallenge challenge{};
    ASSERT_TRUE(test::RawWebSocket(peer, port, 0, &challenge));
    ASSERT_TRUE(peer.Write(test::PasswordAnswerFrame("secret", challenge)));
    const auto pinged = [](const std::string& sofar) {
        const std::vector<int> opcodes = test::FrameOpcodes(sofar);
        return std::find(opcodes.begin(), opcodes.end(), 0x9) != opcodes.end();
    };
    std::string bytes = ReadFromServer(peer, pinged, kWebSocketPingMs + 10000);
    ASSERT_TRUE(server.connection.IsConnected());
    EXPECT_EQ(test::FrameOpcodes(bytes), (std::vector<int>{0x2, 0x9}));

    // This peer answers no ping.
    bytes += ReadFromServer(peer, UntilClosed, kWebSocketPingMs + 10000);
    EXPECT_EQ(CloseCodeIn(bytes), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(LastReport(), "Timeout detected.");
    EXPECT_FALSE(server.connection.IsConnected());
}

}  // namespace
}  // namespace tavrix::server
