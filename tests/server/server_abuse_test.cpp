// The real TavrixServer against hostile peers on loopback. After every abuse the program is still
// running, its memory is back where it was, and a legitimate client signs in and gets its view.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client_connection.h"
#include "event_loop.h"
#include "front_door.h"
#include "loopback.h"
#include "png_decode.h"
#include "process_memory.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "sign_in.h"
#include "sign_in_throttle.h"
#include "temp_folder.h"
#include "waiting_places.h"
#include "web_peer.h"
#include "websocket_guard.h"
#include "wire_protocol.h"
#include "x11_painter.h"
#include "xvfb_display.h"

namespace tavrix::server {
namespace {

using test::PeerMessage;
using test::RawPeer;

constexpr int kDesktopWidth = 640;
constexpr int kDesktopHeight = 480;
constexpr int kWaitMs = 20000;
constexpr char kPassword[] = "open sesame";
constexpr ViewRequest kView{0, 0, 320, 188, 1, 0};
// What the program may keep after an abuse: allocator caches, not memory per connection.
constexpr long kMemorySlackKiB = 8 * 1024;
// What a client that does not read may cost while it is connected.
constexpr long kStalledClientLimitKiB = 32 * 1024;
using test::kResidentMemoryTellsGrowth;
// What the network diagnostics say of a TCP connection the server has taken into a waiting place.
constexpr char kTaken[] = "(TCP): classifying";

class ServerAbuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                    test::AsymmetricPattern));
        port = test::WriteServerSettings(folder.Path(), kPassword, [](ServerSettings& settings) {
            settings.blockSize = 32;
            settings.frameInterval = 10;
        });
        // Its network diagnostics tell when it has taken a connection that sends nothing.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LOGGING_RULES", "tavrix.network.debug=true");
        server.SetEnvironment(environment);
        // The web peers here speak plain HTTP: what they test is the same over TLS.
        ASSERT_TRUE(server.Start(display.Name(), {"--plain-web"}));
        // One whole session first, so that what every session builds is in the baseline.
        ExpectAClientIsServed();
        baselineKiB = server.ResidentKiB();
        ASSERT_GT(baselineKiB, 0);
    }

    RawPeer ConnectWhenListening(const std::string& from = "127.0.0.1") {
        RawPeer peer;
        peer.SetSourceAddress(from);
        EXPECT_TRUE(test::RunEventsUntil(
            [&] {
                server.Log();  // keeps the program's stderr pipe from filling up
                return peer.Connect(port);
            },
            kWaitMs));
        return peer;
    }

    RawPeer SignIn(int receiveBuffer = 0, ViewRequest view = kView,
                   const std::string& password = kPassword, const std::string& from = "127.0.0.1") {
        RawPeer peer;
        peer.SetSourceAddress(from);
        EXPECT_TRUE(
            test::RunEventsUntil([&] { return peer.Connect(port, receiveBuffer); }, kWaitMs));
        EXPECT_TRUE(peer.Write(test::InitializationMessage(password, view)));
        return peer;
    }

    // A legitimate client signs in, gets the reply and a first block of its view. Until the
    // server has seen the end of an earlier connection, it turns a newcomer away: try again.
    void ExpectAClientIsServed() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            RawPeer peer = SignIn();
            PeerMessage reply;
            if (!test::ReadMessage(peer, reply, kWaitMs)) {
                test::RunEventsFor(250);
                continue;
            }
            EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
            PeerMessage block;
            ASSERT_TRUE(test::ReadMessage(peer, block, kWaitMs)) << server.Log();
            EXPECT_EQ(block.type, PTYPE_BLOCKUPDATE);
            // Leaves the server idle, so that the next peer is the one it serves.
            const std::size_t ended = Reports("Disconnected.");
            peer.Close();
            EXPECT_TRUE(
                test::RunEventsUntil([&] { return Reports("Disconnected.") > ended; }, kWaitMs))
                << server.Log();
            return;
        }
        ADD_FAILURE() << "no client was served\n" << server.Log();
    }

    // Connects peers that never sign in, one from each address given, and waits until the
    // server has taken them all.
    std::vector<RawPeer> IdlePeers(const std::vector<std::string>& from) {
        const std::size_t accepted = Logged(kTaken);
        std::vector<RawPeer> peers;
        for (const std::string& address : from) {
            peers.push_back(ConnectWhenListening(address));
        }
        EXPECT_TRUE(test::RunEventsUntil([&] { return Logged(kTaken) >= accepted + peers.size(); },
                                         kWaitMs))
            << server.Log();
        return peers;
    }

    // A sign-in over the page's WebSocket, from a loopback address.
    bool WebSignIn(RawPeer& peer, const std::string& password, const std::string& from) {
        peer.SetSourceAddress(from);
        SignInChallenge challenge{};
        return test::RawWebSocket(peer, port, 0, &challenge) &&
               peer.Write(test::ClientFrame(
                   test::SignInAnswerMessage(test::PasswordAnswer(password, challenge, kView))));
    }

    // The owner's one try: it signs in, gets its reply and leaves again; false when the server
    // turned it away.
    bool OwnerIsServed(bool web, const std::string& from) {
        RawPeer owner;
        PeerMessage reply;
        if (web) {
            if (!WebSignIn(owner, kPassword, from) || !ReadWebMessage(owner, reply)) {
                return false;
            }
        } else {
            owner = SignIn(0, kView, kPassword, from);
            if (!test::ReadMessage(owner, reply, kWaitMs)) {
                return false;
            }
        }
        EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
        const std::size_t ended = Reports("Disconnected.");
        owner.Close();
        EXPECT_TRUE(test::RunEventsUntil([&] { return Reports("Disconnected.") > ended; }, kWaitMs))
            << server.Log();
        return true;
    }

    // The first message the server sent over a WebSocket, in a short binary frame (a reply or
    // a drop message); false when the server closed first.
    static bool ReadWebMessage(RawPeer& peer, PeerMessage& message) {
        const std::string bytes = test::ReadFromServer(
            peer, [](const std::string& got) { return !test::FrameOpcodes(got).empty(); }, kWaitMs);
        const std::vector<int> opcodes = test::FrameOpcodes(bytes);
        const std::size_t length = bytes.size() > 1 ? static_cast<std::uint8_t>(bytes[1]) : 0;
        if (opcodes.empty() || opcodes.front() != 0x2 || length < sizeof(MessageHeader) ||
            length >= 126) {
            return false;
        }
        std::memcpy(&message.type, bytes.data() + 2, sizeof(message.type));
        message.payload.assign(bytes.begin() + 2 + sizeof(MessageHeader),
                               bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        return true;
    }

    // How often the server has reported text so far.
    std::size_t Reports(const std::string& text) { return Logged("TavrixServer: " + text); }

    // How often line occurs in what the server wrote so far.
    std::size_t Logged(const std::string& line) {
        const std::string log = server.Log();
        std::size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    // The server's resident memory stays within limit KiB of the baseline.
    void ExpectMemoryWithin(long kib, long limit) const {
        if (kResidentMemoryTellsGrowth) {
            EXPECT_LE(kib, baselineKiB + limit)
                << "resident memory went from " << baselineKiB << " KiB to " << kib << " KiB";
        }
    }

    void ExpectRecovered() {
        ASSERT_TRUE(server.Running()) << server.Log();
        ExpectAClientIsServed();
        ExpectMemoryWithin(server.ResidentKiB(), kMemorySlackKiB);
    }

    // Sends bytes and expects the server to end the connection.
    void ExpectDropped(RawPeer& peer, const std::vector<std::uint8_t>& bytes) {
        peer.Write(bytes);  // the server may close before it has taken everything
        EXPECT_TRUE(peer.WaitForClose(kWaitMs));
    }

    test::XvfbDisplay display{kDesktopWidth, kDesktopHeight};
    test::TempFolder folder;
    test::ServerProgram server{folder.Path()};
    int port = 0;
    long baselineKiB = 0;
};

std::vector<std::uint8_t> Concatenated(std::vector<std::uint8_t> first,
                                       const std::vector<std::uint8_t>& second) {
    const std::size_t at = first.size();
    first.resize(at + second.size());
    std::memcpy(first.data() + at, second.data(), second.size());
    return first;
}

TEST_F(ServerAbuseTest, GarbageBeforeAndAfterSignInIsDropped) {
    std::mt19937 random(20261215);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::uint8_t> garbage(1 + random() % 4096);
        for (auto& byte : garbage) {
            byte = static_cast<std::uint8_t>(random());
        }
        RawPeer peer = ConnectWhenListening();
        if (round % 2 == 1) {
            garbage = Concatenated(test::InitializationMessage(kPassword, kView), garbage);
        }
        ExpectDropped(peer, garbage);
    }
    ExpectRecovered();
}

TEST_F(ServerAbuseTest, AHugeAnnouncedLengthIsRefusedWithoutWaitingForIt) {
    const auto huge = [](std::uint32_t type) { return test::HeaderBytes(type, 0x7FFFFFFF); };
    RawPeer stranger = ConnectWhenListening();
    ExpectDropped(stranger, huge(PTYPE_INITIALIZATION));
    RawPeer client = SignIn();
    ExpectDropped(client, huge(PTYPE_VERIFYBLOCKS));
    EXPECT_NE(server.Log().find("Message too long (5, 2147483647)"), std::string::npos)
        << server.Log();
    ExpectRecovered();
}

TEST_F(ServerAbuseTest, HalfAMessageThenSilenceTimesOut) {
    const std::vector<std::uint8_t> half =
        Concatenated(test::HeaderBytes(PTYPE_INITIALIZATION, sizeof(InitializationPayload)),
                     std::vector<std::uint8_t>(sizeof(InitializationPayload) / 2, 0x5A));
    RawPeer stranger = ConnectWhenListening();
    ExpectDropped(stranger, half);
    EXPECT_NE(server.Log().find("Timeout detected."), std::string::npos) << server.Log();
    ExpectRecovered();
}

TEST_F(ServerAbuseTest, AClientThatNeverSignsInIsDropped) {
    RawPeer silent = ConnectWhenListening();
    EXPECT_TRUE(silent.WaitForClose(kWaitMs));
    EXPECT_NE(server.Log().find("Client did not sign in within 10 seconds."), std::string::npos)
        << server.Log();
    ExpectRecovered();
}

TEST_F(ServerAbuseTest, AClientThatStopsReadingNeitherBlocksNorGrowsTheServer) {
    // A client of the base protocol, and one of a fast session, which the server sends to at
    // the link's speed.
    for (const std::uint16_t ask : {std::uint16_t{0}, kFastSessionAsk}) {
        SCOPED_TRACE(ask == 0 ? "the base protocol" : "a fast session");
        // The whole desktop as the view, with a small receive buffer that is never read.
        RawPeer stalled =
            SignIn(4096, ViewRequest{0, 0, kDesktopWidth, kDesktopHeight, std::uint16_t{1}, ask});
        long peakKiB = 0;
        for (int change = 0; change < 12; ++change) {
            ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                        [change](int x, int y) {
                                            return test::AsymmetricPattern(x + change * 7, y) ^
                                                   static_cast<std::uint32_t>(change * 0x010203);
                                        }));
            test::RunEventsFor(250);
            server.Log();
            peakKiB = std::max(peakKiB, server.ResidentKiB());
        }
        ExpectMemoryWithin(peakKiB, kStalledClientLimitKiB);
        // Still answering: a second client is turned away at once.
        RawPeer second = ConnectWhenListening();
        EXPECT_TRUE(second.WaitForClose(kWaitMs));
        stalled.Close();
        ExpectRecovered();
    }
}

// Peers that connect and never sign in cannot keep the client out: until one signs in, a few
// connections wait side by side, the first to sign in is the client and the others are closed.
TEST_F(ServerAbuseTest, PeersThatNeverSignInCannotKeepTheClientOut) {
    std::vector<RawPeer> idle = IdlePeers({"127.0.0.2", "127.0.0.3", "127.0.0.2"});
    RawPeer client = SignIn();
    PeerMessage message;
    ASSERT_TRUE(test::ReadMessage(client, message, kWaitMs)) << server.Log();
    EXPECT_EQ(message.type, PTYPE_SERVERREPLY);
    for (RawPeer& peer : idle) {
        EXPECT_TRUE(peer.WaitForClose(kWaitMs));
    }

    // While it is signed in, a newcomer is turned away, password and all, and the client is
    // served on.
    RawPeer newcomer = SignIn();
    EXPECT_FALSE(test::ReadMessage(newcomer, message, kWaitMs));
    ASSERT_TRUE(test::ReadMessage(client, message, kWaitMs)) << server.Log();
    EXPECT_EQ(message.type, PTYPE_BLOCKUPDATE);

    // With every waiting place taken, the client takes the place of the longest-waiting peer
    // once that one has waited a moment.
    const std::size_t ended = Reports("Disconnected.");
    client.Close();
    ASSERT_TRUE(test::RunEventsUntil([&] { return Reports("Disconnected.") > ended; }, kWaitMs));
    idle = IdlePeers({"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"});
    test::RunEventsFor(static_cast<int>(kNewcomerGraceMs) + 500);
    RawPeer owner = SignIn();
    ASSERT_TRUE(test::ReadMessage(owner, message, kWaitMs)) << server.Log();
    EXPECT_EQ(message.type, PTYPE_SERVERREPLY);
    EXPECT_TRUE(idle.front().WaitForClose(kWaitMs));
    EXPECT_EQ(Reports("Closed a connection from 127.0.0.2 that had not signed in, to make room "
                      "for a newcomer."),
              1u)
        << server.Log();
    owner.Close();
    idle.clear();
    ExpectRecovered();
}

// Whether the server has closed the connection; what it sent meanwhile is dropped.
bool Gone(RawPeer& peer) {
    if (peer.Fd() < 0) {
        return true;
    }
    char discard[4096];
    for (;;) {
        const ssize_t got = recv(peer.Fd(), discard, sizeof(discard), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
}

// Peers that never sign in and connect again the moment they are closed, from one address or
// from several, over TCP or the page's WebSocket, hold every place they can: the owner still
// signs in every time, within a few tries.
TEST_F(ServerAbuseTest, IdlePeersThatComeBackAtOnceCannotKeepTheOwnerOut) {
    struct Case {
        bool web;
        std::vector<std::string> idle;
    };
    const Case cases[] = {
        {false, {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"}},
        {false, {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}},
        {true, {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"}},
        {true, {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}},
    };
    constexpr int kRounds = 3;
    // Fewer tries than fit into a sign-in deadline: the owner must not need the idle peers to
    // time out.
    constexpr int kTries = 20;
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.web ? "WebSocket" : "TCP") + " peers from " +
                     row.idle.front() + " to " + row.idle.back());
        std::vector<RawPeer> idle(row.idle.size());
        const auto comeBack = [&] {
            for (std::size_t i = 0; i < idle.size(); ++i) {
                if (!Gone(idle[i])) {
                    continue;
                }
                idle[i].SetSourceAddress(row.idle[i]);
                if (row.web) {
                    test::RawWebSocket(idle[i], port);
                } else {
                    idle[i].Connect(port);
                }
            }
            server.Log();
        };
        for (int round = 0; round < kRounds; ++round) {
            int tries = 0;
            bool served = false;
            while (!served && tries < kTries) {
                // A peer the server closed is back within moments.
                test::RunEventsUntil(
                    [&] {
                        comeBack();
                        return false;
                    },
                    250);
                ++tries;
                served = OwnerIsServed(row.web, "127.0.0.1");
            }
            EXPECT_TRUE(served) << "round " << round << "\n" << server.Log();
        }
    }
    ExpectRecovered();
}

// However many connections come from one address, it holds at most half the waiting places: its
// newest takes the place of its own oldest, and the other address keeps its places.
TEST_F(ServerAbuseTest, AnAddressNeverHoldsMoreThanHalfThePlaces) {
    std::vector<RawPeer> others = IdlePeers({"127.0.0.2", "127.0.0.2"});
    std::vector<RawPeer> ones = IdlePeers({"127.0.0.1", "127.0.0.1"});
    // Past their grace, so that each may give way.
    test::RunEventsFor(static_cast<int>(kNewcomerGraceMs) + 500);
    for (int more = 0; more < 2; ++more) {
        std::vector<RawPeer> newcomer = IdlePeers({"127.0.0.1"});
        ones.push_back(std::move(newcomer.front()));
    }
    EXPECT_TRUE(ones[0].WaitForClose(kWaitMs));
    EXPECT_TRUE(ones[1].WaitForClose(kWaitMs));
    const std::string gaveWay =
        "Closed a connection from %s that had not signed in, to make "
        "room for a newcomer.";
    const auto evictions = [&](const char* address) {
        std::string line = gaveWay;
        line.replace(line.find("%s"), 2, address);
        return Reports(line);
    };
    EXPECT_EQ(evictions("127.0.0.1"), 2u) << server.Log();
    EXPECT_EQ(evictions("127.0.0.2"), 0u) << server.Log();
    ones.clear();
    others.clear();
    ExpectRecovered();
}

// After a few quick wrong passwords from one address, each further answer to it waits, over TCP
// and WebSocket alike, while another address is answered at once; the right password resets it.
TEST_F(ServerAbuseTest, RepeatedWrongPasswordsFromOneAddressAreAnsweredSlowly) {
    const auto expectRefused = [](const PeerMessage& message) {
        EXPECT_EQ(message.type, PTYPE_DROPMESSAGE);
        EXPECT_EQ(std::string(message.payload.begin(), message.payload.end()),
                  std::string("Invalid password.") + '\0');
    };
    for (std::uint32_t i = 0; i < kFreeSignInFailures; ++i) {
        RawPeer guess = SignIn(0, kView, "guess " + std::to_string(i));
        PeerMessage answer;
        ASSERT_TRUE(test::ReadMessage(guess, answer, kWaitMs)) << server.Log();
        expectRefused(answer);
    }
    const std::string waited = "Wrong password from 127.0.0.1; answered in 2 s.";
    const std::string atOnce = "Wrong password from 127.0.0.1; answered at once.";
    EXPECT_TRUE(
        test::RunEventsUntil([&] { return Reports(atOnce) == kFreeSignInFailures; }, kWaitMs))
        << server.Log();

    // The next one, over the WebSocket, waits; its answer is not there yet when another
    // address's has come.
    RawPeer slow;
    ASSERT_TRUE(WebSignIn(slow, "guess 5", "127.0.0.1"));
    ASSERT_TRUE(test::RunEventsUntil([&] { return Reports(waited) == 1; }, kWaitMs))
        << server.Log();
    RawPeer other = SignIn(0, kView, "guess", "127.0.0.2");
    PeerMessage answer;
    ASSERT_TRUE(test::ReadMessage(other, answer, kWaitMs)) << server.Log();
    expectRefused(answer);
    EXPECT_FALSE(slow.Readable());
    ASSERT_TRUE(ReadWebMessage(slow, answer)) << server.Log();
    expectRefused(answer);

    // The right password from that address signs in, and its failures are forgotten.
    ASSERT_TRUE(OwnerIsServed(false, "127.0.0.1"));
    RawPeer mistyped = SignIn(0, kView, "mistyped");
    ASSERT_TRUE(test::ReadMessage(mistyped, answer, kWaitMs)) << server.Log();
    expectRefused(answer);
    EXPECT_TRUE(
        test::RunEventsUntil([&] { return Reports(atOnce) == kFreeSignInFailures + 1; }, kWaitMs))
        << server.Log();
    EXPECT_EQ(Reports("Wrong password from 127.0.0.2; answered at once."), 1u);
    EXPECT_EQ(Reports(waited), 1u);
    ExpectRecovered();
}

// Colours that do not compress: every preview is as large as a preview of the desktop can be.
std::uint32_t Noise(int x, int y) {
    std::uint32_t bits =
        static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 2246822519u;
    bits ^= bits >> 15;
    bits *= 2246822519u;
    bits ^= bits >> 13;
    return bits & 0xFFFFFF;
}

// Whether a preview of the whole desktop (scale 1) shows the picture: its pixel (i, j) samples
// the desktop's stored row i - 1 and column j - 1, and its first row and column repeat.
bool PreviewShows(const test::RgbImage& image, const test::DesktopPicture& picture) {
    if (image.width != kDesktopWidth || image.height != kDesktopHeight) {
        return false;
    }
    for (int i = 0; i < kDesktopHeight; ++i) {
        for (int j = 0; j < kDesktopWidth; ++j) {
            const std::uint32_t rgb =
                picture(std::max(j - 1, 0), kDesktopHeight - 1 - std::max(i - 1, 0));
            const std::uint8_t* pixel = &image.pixels[(i * kDesktopWidth + j) * 3];
            const std::uint32_t got =
                (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
            if (got != rgb) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(ServerAbuseTest, AClientThatAsksForPreviewsAndNeverReadsDoesNotGrowTheServer) {
    ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight, Noise));
    RawPeer stalled = SignIn(0, ViewRequest{0, 0, kDesktopWidth, kDesktopHeight, 1, 0});
    // The reply, then a first block: the frame step has taken the view, so every preview has
    // its size. From here on the client reads nothing.
    for (const std::uint32_t type : {PTYPE_SERVERREPLY, PTYPE_BLOCKUPDATE}) {
        PeerMessage message;
        ASSERT_TRUE(test::ReadMessage(stalled, message, kWaitMs)) << server.Log();
        ASSERT_EQ(message.type, type);
    }
    constexpr int kRequests = 100;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(stalled.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, {})));
    }
    // A new view sequence after the requests: its blocks come after every preview they caused.
    std::vector<std::uint8_t> view(sizeof(ViewRequest));
    WriteRecord(ViewRequest{0, 0, kDesktopWidth, kDesktopHeight, 2, 0}, view.data());
    ASSERT_TRUE(stalled.Write(test::MessageBytes(PTYPE_CLIENTSETTINGS, view)));
    long peakKiB = 0;
    for (int look = 0; look < 20; ++look) {
        test::RunEventsFor(250);
        server.Log();
        peakKiB = std::max(peakKiB, server.ResidentKiB());
    }
    ExpectMemoryWithin(peakKiB, kStalledClientLimitKiB);

    // The desktop changes before the client reads at last. A few previews of the noise went
    // while the kernel's buffers took them; the one held for the rest is made when it goes, and
    // shows the desktop as it is then.
    ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                test::AsymmetricPattern));
    std::vector<test::RgbImage> previews;
    for (;;) {
        PeerMessage message;
        ASSERT_TRUE(test::ReadMessage(stalled, message, kWaitMs)) << server.Log();
        if (message.type == PTYPE_SCREENPREVIEW) {
            ASSERT_GT(message.payload.size(), sizeof(PreviewHeader));
            ASSERT_TRUE(test::DecodeRgbPng(message.payload.data() + sizeof(PreviewHeader),
                                           message.payload.size() - sizeof(PreviewHeader),
                                           previews.emplace_back()));
        } else if (message.type == PTYPE_BLOCKUPDATE &&
                   ReadRecord<BlockUpdateHeader>(message.payload.data()).sequence == 2) {
            break;
        }
    }
    ASSERT_GE(previews.size(), 2u);
    EXPECT_LT(previews.size(), kRequests / 4u);
    EXPECT_TRUE(PreviewShows(previews.front(), Noise));
    EXPECT_TRUE(PreviewShows(previews.back(), test::AsymmetricPattern));
    stalled.Close();
    ExpectRecovered();
}

// A WebSocket peer with a small receive buffer that sends pings as fast as it can and reads
// none of the answers, before it signs in and after: it is dropped once what waits for it passes
// the cap, long before it has sent what the server would otherwise hold, and the server's memory
// stays where it was.
TEST_F(ServerAbuseTest, AWebSocketPeerThatFloodsPingsAndNeverReadsIsDropped) {
    // Far more than the server may hold for a peer; the flood ends there, or at its deadline.
    constexpr std::size_t kFloodBytes = std::size_t{512} << 20;
    constexpr auto kFloodDeadline = std::chrono::seconds(60);
    constexpr std::size_t kSampleEvery = std::size_t{4} << 20;
    std::vector<std::uint8_t> pings;
    for (int i = 0; i < 64; ++i) {
        const std::vector<std::uint8_t> ping =
            test::ClientFrame(std::vector<std::uint8_t>(125, 0x5A), 0x9, 0x1B2C3D4Eu);
        pings.insert(pings.end(), ping.begin(), ping.end());
    }
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "before sign-in");
        const std::size_t dropped = Reports(kNotReadingReport);
        RawPeer peer;
        SignInChallenge challenge{};
        ASSERT_TRUE(test::RunEventsUntil(
            [&] { return test::RawWebSocket(peer, port, 4096, &challenge); }, kWaitMs))
            << server.Log();
        if (signedIn) {
            // The reply, read; then the blocks of the view wait behind the answers to the pings.
            ASSERT_TRUE(peer.Write(test::ClientFrame(
                test::SignInAnswerMessage(test::PasswordAnswer(kPassword, challenge, kView)))));
            const auto replied = [](const std::string& bytes) {
                const std::vector<int> opcodes = test::FrameOpcodes(bytes);
                return std::find(opcodes.begin(), opcodes.end(), 0x2) != opcodes.end();
            };
            ASSERT_TRUE(replied(test::ReadFromServer(peer, replied, kWaitMs))) << server.Log();
        }
        std::size_t sent = 0;
        std::size_t at = 0;  // within the batch of pings, which goes whole
        std::size_t nextSample = 0;
        long peakKiB = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + kFloodDeadline;
        while (!ended && sent < kFloodBytes && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n =
                send(peer.Fd(), pings.data() + at, pings.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                at = (at + static_cast<std::size_t>(n)) % pings.size();
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd writable{peer.Fd(), POLLOUT, 0};
                poll(&writable, 1, 10);
            } else {
                ended = true;  // the server has dropped the connection
            }
            if (sent >= nextSample || ended) {
                nextSample = sent + kSampleEvery;
                server.Log();
                peakKiB = std::max(peakKiB, server.ResidentKiB());
            }
        }
        EXPECT_TRUE(ended) << sent << " bytes of pings sent\n" << server.Log();
        EXPECT_TRUE(
            test::RunEventsUntil([&] { return Reports(kNotReadingReport) > dropped; }, kWaitMs))
            << server.Log();
        ExpectMemoryWithin(peakKiB, kStalledClientLimitKiB);
        peer.Close();
        ExpectRecovered();
    }
}

TEST_F(ServerAbuseTest, ABurstOfAThousandConnectionAttemptsLeavesItServing) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In batches, to stay well inside this process's descriptor limit.
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<int> sockets;
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ASSERT_GE(fd, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            sockets.push_back(fd);
        }
        test::RunEventsFor(100);
        server.Log();
        for (const int fd : sockets) {
            ::close(fd);
        }
    }
    ExpectRecovered();
}

// Browsers' visitors on the same port: each hostile request gets its refusal, a flood of them is
// turned away beyond what the front door holds, WebSockets that lie are closed, and the program
// serves on with its memory where it was.
TEST_F(ServerAbuseTest, HostileBrowserVisitorsAreRefused) {
    struct Case {
        std::string request;
        const char* statusLine;
    };
    const Case cases[] = {
        {"GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET / HTTP/1.1\r\nX: " + std::string(50000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET /\x01 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/9.9.9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /%2e%2e/svconfig.cfg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
    };
    for (const Case& row : cases) {
        RawPeer peer = ConnectWhenListening();
        peer.Write(test::Bytes(row.request));  // the server may answer before it took it all
        EXPECT_EQ(test::StatusLineOf(test::ReadFromServer(peer, test::UntilClosed, kWaitMs)),
                  row.statusLine)
            << row.request.substr(0, 40);
    }

    // Many more visitors than the door holds, each trickling the start of a request: those
    // beyond are turned away at once, the others when their time is up. How many find the door
    // full depends on how fast they come (a held one leaves after 3 s), so only some must.
    std::vector<RawPeer> flood;
    for (int i = 0; i < 2 * kMaxDoorConnections; ++i) {
        flood.push_back(ConnectWhenListening());
        flood.back().Write(test::Bytes("GET / HTTP/1.1\r\nHost: "));
    }
    int busy = 0;
    int timedOut = 0;
    for (RawPeer& peer : flood) {
        const std::string line =
            test::StatusLineOf(test::ReadFromServer(peer, test::UntilClosed, kWaitMs));
        busy += line == "HTTP/1.1 503 Service Unavailable" ? 1 : 0;
        timedOut += line == "HTTP/1.1 408 Request Timeout" ? 1 : 0;
    }
    EXPECT_GE(busy, 1);
    EXPECT_EQ(busy + timedOut, 2 * kMaxDoorConnections) << server.Log();

    // A WebSocket frame that announces far more than a client may send, and one that announces
    // more than it sends and stops.
    RawPeer huge;
    ASSERT_TRUE(test::RawWebSocket(huge, port)) << server.Log();
    huge.Write({0x82, 0xFF, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_NE(test::CloseCodeIn(test::ReadFromServer(huge, test::UntilClosed, kWaitMs)), 0);
    RawPeer stalled;
    ASSERT_TRUE(test::RawWebSocket(stalled, port)) << server.Log();
    stalled.Write({0x82, 0xFE, 0x03, 0xE8, 1, 2, 3, 4, 0, 0, 0, 0});
    EXPECT_TRUE(stalled.WaitForClose(kSignInDeadlineMs + kWaitMs));
    ExpectRecovered();
}

}  // namespace
}  // namespace tavrix::server
