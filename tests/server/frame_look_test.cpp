// When the server looks at the view: where the change hints saw a change, at once when a change
// is reported, and once a second whatever they say.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "capture_session.h"
#include "change_hints.h"
#include "client_connection.h"
#include "event_loop.h"
#include "loopback.h"
#include "memory_capture.h"
#include "peer_inbox.h"
#include "request_recorder.h"
#include "server_engine.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "tick_count.h"

namespace tavrix::server {
namespace {

using test::PeerMessage;

constexpr int kWaitMs = 10000;
constexpr int kOneHourMs = 3600 * 1000;
constexpr int kBlockSize = 64;
// The view covers blocks 0 to 4 of the bottom two grid rows: 10 blocks.
constexpr ViewRequest kView{0, 0, 320, 128, 1, 0};
constexpr int kViewBlocks = 10;

// Hints that say only what the test reports, or nothing at all.
class FakeChangeHints : public platform::ChangeHints {
public:
    bool Reporting() const override { return true; }
    bool MayHaveChanged(int, int, int, int) override {
        const bool was = changed_;
        changed_ = false;
        return was;
    }
    void SetChangeListener(std::function<void()> onChange) override {
        onChange_ = std::move(onChange);
    }

    // A change anywhere, as the display would report it.
    void Report() {
        changed_ = true;
        if (onChange_) {
            onChange_();
        }
    }

private:
    bool changed_ = false;
    std::function<void()> onChange_;
};

// The engine serving a desktop in memory with fake change hints; a raw peer plays the handheld.
class FrameLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadServerSettings(folder.Path(), settings);  // the defaults
        settings.blockSize = kBlockSize;
        settings.maxBlocksPerFrame = 4096;
        settings.port = 0;
        std::strcpy(settings.password, "pw");
        connection.EnableNetwork();
    }

    void TearDown() override { connection.DisableNetwork(); }

    // Serves with the given full-look period, signs in and takes the view's first blocks.
    void SignIn(ServerEngine& engine) {
        ASSERT_TRUE(engine.StartServing());
        ASSERT_TRUE(peer.Connect(connection.ListeningPort()));
        ASSERT_TRUE(peer.Write(test::InitializationMessage("pw", kView)));
        int blocks = 0;
        ASSERT_TRUE(NextMessageIs([&](const PeerMessage& m) {
            blocks += m.type == PTYPE_BLOCKUPDATE ? 1 : 0;
            return blocks == kViewBlocks;
        }));
    }

    // Reads messages until one satisfies `wanted`; false when none has by the deadline.
    bool NextMessageIs(const std::function<bool(const PeerMessage&)>& wanted) {
        PeerMessage message;
        while (inbox.Next(message, kWaitMs)) {
            if (wanted(message)) {
                return true;
            }
        }
        return false;
    }

    // A block update of the given version.
    static bool IsBlockOfVersion(const PeerMessage& message, int version) {
        return message.type == PTYPE_BLOCKUPDATE &&
               ReadRecord<BlockUpdateHeader>(message.payload.data()).version == version;
    }

    test::TempFolder folder;
    platform::MemoryCapture desktop{800, 600};
    FakeChangeHints hints;
    StatusReport status;
    ServerSettings settings{};
    CaptureSession capture{settings, &desktop, &hints};
    RequestRecorder requests;
    ClientConnection connection{settings, status, capture, requests};
    test::RawPeer peer;
    test::PeerInbox inbox{peer};
};

TEST_F(FrameLookTest, AQuietViewIsCopiedOnlyByTheFullLooks) {
    ServerEngine engine{settings, capture, connection, status, nullptr};
    SignIn(engine);
    const int copiesBefore = desktop.Copies();
    const std::uint32_t start = platform::GetTickCount();
    test::RunEventsFor(2500);
    const std::uint32_t elapsed = platform::GetTickCount() - start;
    // Full looks come at least a second apart; every frame interval would copy about 100 times.
    EXPECT_LE(desktop.Copies() - copiesBefore, static_cast<int>(elapsed / 1000) + 1);
}

TEST_F(FrameLookTest, AChangeTheHintsNeverReportIsFoundByTheFullLook) {
    ServerEngine engine{settings, capture, connection, status, nullptr};
    SignIn(engine);
    // The view's top-left corner is the desktop's, in grid row 1 of the view's stored rows.
    desktop.Fill(0, 0, 8, 8, platform::Colour{0, 0, 255});
    EXPECT_TRUE(NextMessageIs([](const PeerMessage& m) { return IsBlockOfVersion(m, 2); }));
}

TEST_F(FrameLookTest, AReportedChangeArrivesWithoutAFullLook) {
    // No full look comes during the test.
    ServerEngine engine{settings, capture, connection, status, nullptr, kOneHourMs};
    SignIn(engine);
    for (const int version : {2, 3}) {
        SCOPED_TRACE(version);
        desktop.Fill(0, 0, 8, 8, platform::Colour{0, static_cast<std::uint8_t>(version * 50), 0});
        hints.Report();
        EXPECT_TRUE(
            NextMessageIs([&](const PeerMessage& m) { return IsBlockOfVersion(m, version); }));
    }
}

// Work that needs no look still gets its frame steps: a version table that lacks every block has
// the whole view sent again, though nothing changed and no full look comes.
TEST_F(FrameLookTest, AVersionTableStillHasTheViewSentAgain) {
    ServerEngine engine{settings, capture, connection, status, nullptr, kOneHourMs};
    SignIn(engine);
    const int blocks = capture.BlockCount();
    ASSERT_TRUE(peer.Write(test::MessageBytes(
        PTYPE_VERIFYBLOCKS, std::vector<std::uint8_t>(static_cast<std::size_t>(blocks), 0))));
    int sentAgain = 0;
    EXPECT_TRUE(NextMessageIs([&](const PeerMessage& m) {
        sentAgain += IsBlockOfVersion(m, 1) ? 1 : 0;
        return sentAgain == kViewBlocks;
    }));
}

}  // namespace
}  // namespace tavrix::server
