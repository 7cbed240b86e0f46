#include "server_engine.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture_session.h"
#include "certificate_maker.h"
#include "client_connection.h"
#include "event_loop.h"
#include "fast_picture.h"
#include "loopback.h"
#include "memory_capture.h"
#include "peer_inbox.h"
#include "process_memory.h"
#include "request_recorder.h"
#include "server_parts.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "tls_peer.h"
#include "web_security.h"

namespace tavrix::server {
namespace {

using test::RunEventsUntil;

// A port that was free a moment ago.
int FreePort() {
    test::RawListener probe;
    return probe.Port();
}

class RecordingObserver : public EngineObserver {
public:
    void OnDataRate(std::int64_t kilobytesPerSecond) override {
        rates.push_back(kilobytesPerSecond);
    }
    void OnCertificateFingerprint(const std::string& fingerprint) override {
        fingerprints.push_back(fingerprint);
    }

    std::vector<std::int64_t> rates;
    std::vector<std::string> fingerprints;
};

// Pixels that do not compress, different in every round.
void PaintNoise(platform::MemoryCapture& desktop, unsigned round) {
    std::mt19937 random(round);
    for (int y = 0; y < desktop.Height(); ++y) {
        for (int x = 0; x < desktop.Width(); ++x) {
            const auto value = static_cast<std::uint32_t>(random());
            desktop.SetPixel(x, y,
                             platform::Colour{static_cast<std::uint8_t>(value),
                                              static_cast<std::uint8_t>(value >> 8),
                                              static_cast<std::uint8_t>(value >> 16)});
        }
    }
}

// The engine with no window at all, over a desktop in memory.
class ServerEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadServerSettings(folder.Path(), server.settings);  // the defaults
        server.settings.port = FreePort();
    }

    test::TempFolder folder;
    platform::MemoryCapture desktop{800, 600};
    RecordingObserver observer;
    ServerParts<> server{desktop};
    ServerEngine engine{server.settings, server.capture, server.connection, server.status,
                        &observer};
};

TEST_F(ServerEngineTest, ServingListensAndTellsTheDataRate) {
    ASSERT_TRUE(engine.StartServing());
    EXPECT_TRUE(engine.Serving());
    EXPECT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
    ASSERT_TRUE(RunEventsUntil([&] { return !observer.rates.empty(); }));
    EXPECT_EQ(observer.rates.front(), 0);
    server.connection.SentByteCounter() = 3 * 1024 + 5;
    ASSERT_TRUE(RunEventsUntil([&] { return observer.rates.back() == 3; }));
    EXPECT_EQ(server.connection.SentByteCounter(), 0);
}

TEST_F(ServerEngineTest, ApplyTakesClampedSettingsAndListensOnTheNewPort) {
    ASSERT_TRUE(engine.StartServing());
    ASSERT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
    ServerSettings entered = engine.Settings();
    entered.port = FreePort();
    entered.blockSize = 500;
    entered.useJpeg = 1;
    engine.Apply(entered);
    EXPECT_EQ(server.settings.port, entered.port);
    EXPECT_EQ(server.settings.blockSize, 160);
    EXPECT_EQ(engine.BlockSizeInUse(), 160);
    EXPECT_TRUE(RunEventsUntil([&] { return server.connection.ListeningPort() == entered.port; }));
}

// The certificate is chosen when serving starts and again on every Apply: an owner's certificate
// listed meanwhile is the one TLS answers with from then on.
TEST_F(ServerEngineTest, ApplyChoosesTheCertificateAgain) {
    engine.ChooseWebSecurityWith(
        [&] { return ChooseWebSecurity(folder.Path(), std::nullopt, false); });
    ASSERT_TRUE(engine.StartServing());
    ASSERT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
    const auto servedFingerprint = [&] {
        test::TlsPeer peer;
        return peer.Connect(server.settings.port) ? FingerprintOf(peer.Certificate())
                                                  : std::string();
    };
    ASSERT_EQ(observer.fingerprints.size(), 1u);
    const std::string made = observer.fingerprints.back();
    EXPECT_EQ(servedFingerprint(), made);

    std::string problem;
    const auto owner = MakeCertificate({"desk.example"}, 90, problem);
    ASSERT_TRUE(owner) << problem;
    std::ofstream(folder.Path() / "owner.pem") << owner->certificatePem;
    std::ofstream(folder.Path() / "owner-key.pem") << owner->keyPem;
    std::ofstream(folder.Path() / kTlsFilesFile) << "owner.pem\nowner-key.pem\n";
    engine.Apply(engine.Settings());
    ASSERT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
    const std::string ownerFingerprint =
        FingerprintOf(QSslCertificate(QByteArray::fromStdString(owner->certificatePem)));
    EXPECT_NE(ownerFingerprint, made);
    EXPECT_EQ(observer.fingerprints.back(), ownerFingerprint);
    EXPECT_EQ(servedFingerprint(), ownerFingerprint);
}

// A desktop that cannot be captured at start is served once an Apply finds it capturable.
TEST_F(ServerEngineTest, ApplyStartsServingADesktopThatFailedAtStart) {
    desktop.SetFailing(true);
    EXPECT_FALSE(engine.StartServing());
    EXPECT_FALSE(engine.Serving());
    engine.Apply(engine.Settings());
    EXPECT_FALSE(engine.Serving());
    desktop.SetFailing(false);
    engine.Apply(engine.Settings());
    EXPECT_TRUE(engine.Serving());
    EXPECT_TRUE(RunEventsUntil([&] { return !observer.rates.empty(); }));
}

// A desktop gone for good before serving began (a declined share, a shared screen that sent no
// picture) is served all the same: the server listens, and a client that signs in is told why
// it sees nothing.
TEST_F(ServerEngineTest, ADesktopGoneForGoodAtStartIsServedAndClientsAreToldWhy) {
    const std::string why = "The desktop portal shared a screen but sent no picture within 15 s.";
    desktop.SetFailing(true);
    desktop.SetGone(why);
    std::strcpy(server.settings.password, "pw");
    ASSERT_TRUE(engine.StartServing());
    ASSERT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
    test::RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.settings.port));
    ASSERT_TRUE(peer.Write(test::InitializationMessage("pw", ViewRequest{0, 0, 320, 240, 1, 0})));
    test::PeerInbox inbox{peer};
    test::PeerMessage drop;
    do {
        ASSERT_TRUE(inbox.Next(drop, 10000));
    } while (drop.type != PTYPE_DROPMESSAGE);
    ASSERT_FALSE(drop.payload.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(drop.payload.data())), why);
    EXPECT_TRUE(peer.WaitForClose(10000));
}

// Under the link rule a client that reads slowly is never flooded: while the whole desktop
// changes again and again and the client reads a little now and then, what waits for it stays
// near what it reads and the server's memory stays bounded; once it reads on, every block of its
// view arrives in the version the server holds last.
TEST_F(ServerEngineTest, TheLinkRuleHoldsLittleForASlowClientAndLosesNothing) {
    constexpr long kSlowClientLimitKiB = 16 * 1024;
    // What waits may reach the start budget, a block and what a read or two of the client
    // drains; one view of the desktop is ten times as much.
    constexpr std::size_t kMostWaiting = 256 * 1024;
    std::strcpy(server.settings.password, "pw");
    PaintNoise(desktop, 0);
    ASSERT_TRUE(engine.StartServing());
    ASSERT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
    test::RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.settings.port, 16384));
    ASSERT_TRUE(peer.Write(test::InitializationMessage("pw", ViewRequest{0, 0, 800, 600, 1, 0})));
    ASSERT_TRUE(RunEventsUntil([&] { return server.capture.FrameNumber() > 2; }));
    // The base protocol's pass under the link rule, which a sign-in of its kind does not choose.
    server.capture.SetPacing(Pacing::Link);
    const long baselineKiB = test::ResidentKiB(::getpid());
    ASSERT_GT(baselineKiB, 0);

    // 63 blocks of 96 x 96 noise, some 1.7 MB a view, changed 40 times; the client reads 8 KiB
    // after each change.
    test::PeerInbox inbox{peer};
    long peakKiB = baselineKiB;
    std::size_t mostQueued = 0;
    for (unsigned round = 1; round <= 40; ++round) {
        PaintNoise(desktop, round);
        test::RunEventsFor(50);
        inbox.TakeAtMost(8 * 1024);
        peakKiB = std::max(peakKiB, test::ResidentKiB(::getpid()));
        mostQueued = std::max(mostQueued, server.connection.QueuedBytes());
    }
    ASSERT_TRUE(server.connection.IsConnected());
    EXPECT_LE(mostQueued, kMostWaiting);
    if (test::kResidentMemoryTellsGrowth) {
        EXPECT_LT(peakKiB - baselineKiB, kSlowClientLimitKiB)
            << baselineKiB << " KiB before, " << peakKiB << " KiB at the most";
    }

    // The client reads on: the last version of every block reaches it.
    std::vector<std::uint8_t> held(static_cast<std::size_t>(server.capture.BlockCount()), 0);
    const auto holdsEveryBlock = [&] {
        const std::vector<BlockState>& blocks = server.capture.Scheduler().Blocks();
        return !server.capture.HasFrameWork() && blocks.size() == held.size() &&
               std::equal(blocks.begin(), blocks.end(), held.begin(),
                          [](const BlockState& block, std::uint8_t version) {
                              return block.currentVersion == version;
                          });
    };
    test::PeerMessage message;
    std::size_t blockMessages = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holdsEveryBlock() && std::chrono::steady_clock::now() < deadline) {
        if (!inbox.Next(message, 1000) || message.type != PTYPE_BLOCKUPDATE) {
            continue;
        }
        const auto header = ReadRecord<BlockUpdateHeader>(message.payload.data());
        ASSERT_LT(header.index, held.size());
        held[header.index] = header.version;
        ++blockMessages;
    }
    EXPECT_TRUE(holdsEveryBlock()) << blockMessages << " block messages read";
    EXPECT_GE(blockMessages, held.size());
}

// A fast session is paced by the link on its own: a client that reads slowly is never flooded
// while the whole desktop changes again and again, and once it reads on, the picture it draws
// from the rectangles equals the desktop. It writes its version table as our clients do, every
// 1.5 s, so tables written while rectangles are on their way are taken too.
TEST_F(ServerEngineTest, AFastSessionHoldsLittleForASlowClientAndLosesNothing) {
    constexpr long kSlowClientLimitKiB = 16 * 1024;
    constexpr std::size_t kMostWaiting = 256 * 1024;
    constexpr auto kTableInterval = std::chrono::milliseconds(1500);
    std::strcpy(server.settings.password, "pw");
    PaintNoise(desktop, 0);
    ASSERT_TRUE(engine.StartServing());
    ASSERT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
    test::RawPeer peer;
    ASSERT_TRUE(peer.Connect(server.settings.port, 16384));
    ASSERT_TRUE(peer.Write(
        test::InitializationMessage("pw", ViewRequest{0, 0, 800, 600, 1, kFastSessionAsk})));
    ASSERT_TRUE(RunEventsUntil([&] { return server.capture.FrameNumber() > 2; }));
    ASSERT_TRUE(server.capture.FastSession());
    const long baselineKiB = test::ResidentKiB(::getpid());
    ASSERT_GT(baselineKiB, 0);

    // The client draws every whole message it has read and writes its table every 1.5 s.
    test::PeerInbox inbox{peer};
    test::FastPicture picture;
    bool replied = false;
    std::size_t rectangles = 0;
    const auto draw = [&](const test::PeerMessage& message) {
        if (message.type == PTYPE_SERVERREPLY) {
            picture.Take(ReadRecord<ServerReply>(message.payload.data()));
            replied = true;
        } else if (message.type == PTYPE_RECTUPDATE) {
            ASSERT_TRUE(replied) << "a rectangle before the server's reply";
            picture.Apply(message);
            ++rectangles;
        }
    };
    auto tableDue = std::chrono::steady_clock::now() + kTableInterval;
    const auto writeTableWhenDue = [&] {
        if (replied && std::chrono::steady_clock::now() >= tableDue) {
            ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_VERIFYBLOCKS, picture.Table())));
            tableDue = std::chrono::steady_clock::now() + kTableInterval;
        }
    };

    // Some 1.4 MB of noise a view, changed 40 times; the client reads 8 KiB after each change.
    long peakKiB = baselineKiB;
    std::size_t mostQueued = 0;
    test::PeerMessage message;
    for (unsigned round = 1; round <= 40; ++round) {
        PaintNoise(desktop, round);
        test::RunEventsFor(50);
        inbox.TakeAtMost(8 * 1024);
        while (inbox.PopMessage(message)) {
            draw(message);
        }
        writeTableWhenDue();
        peakKiB = std::max(peakKiB, test::ResidentKiB(::getpid()));
        mostQueued = std::max(mostQueued, server.connection.QueuedBytes());
    }
    ASSERT_TRUE(server.connection.IsConnected());
    EXPECT_LE(mostQueued, kMostWaiting);
    if (test::kResidentMemoryTellsGrowth) {
        EXPECT_LT(peakKiB - baselineKiB, kSlowClientLimitKiB)
            << baselineKiB << " KiB before, " << peakKiB << " KiB at the most";
    }

    // The client reads on until a second passes with nothing sent and nothing left to send.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool quiet = false;
    while (!quiet && std::chrono::steady_clock::now() < deadline) {
        if (inbox.Next(message, 1000)) {
            draw(message);
        } else {
            quiet = !server.capture.HasFrameWork() && server.connection.QueuedBytes() == 0;
        }
        writeTableWhenDue();
    }
    ASSERT_TRUE(quiet) << rectangles << " rectangles read";
    ASSERT_TRUE(replied);
    EXPECT_EQ(picture.WrongPixels(test::DesktopOf(desktop), server.capture.CaptureArea()), 0)
        << rectangles << " rectangles read";
    EXPECT_EQ(server.capture.CaptureArea(), (ViewRect{0, 0, 800, 600}));
}

}  // namespace
}  // namespace tavrix::server
