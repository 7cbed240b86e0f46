// A long run of both sides together, on demand (scripts/soak), never in CI: the real
// TavrixServer on a private X display whose desktop keeps changing at random, and the handheld's
// connection and frame code in this process, as TavrixMobile runs them. At the end the frame
// must show exactly the desktop's view, and neither side may have grown.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "client_config.h"
#include "event_loop.h"
#include "process_memory.h"
#include "remote_frame.h"
#include "server_connection.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "temp_folder.h"
#include "user_notice.h"
#include "view_state.h"
#include "x11_painter.h"
#include "xvfb_display.h"

namespace tavrix::client {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the notices of the run: a soak that ends well has none.
class NoticeRecorder : public NoticeShower {
public:
    void ShowNotice(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// A window for the frame, so that blocks are decoded and placed; it draws nowhere.
class UndrawnWindow : public FrameWindow {
public:
    void FrameChanged() override {}
    void ShowFrame() override {}
};

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
constexpr int kWaitMs = 60000;
// Allocator caches and the like; a leak per change or per block would pass this within minutes.
constexpr long kGrowthLimitKiB = 8 * 1024;

int SoakSeconds() {
    const char* text = std::getenv("TAVRIX_SOAK_SECONDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 3600;
}

long OwnResidentKiB() {
    return tavrix::test::ResidentKiB(::getpid());
}

// What the desktop shows, kept here as it is painted: 0x00RRGGBB per pixel.
class DesktopModel {
public:
    DesktopModel() : pixels_(static_cast<std::size_t>(kDesktopWidth) * kDesktopHeight) {
        for (int y = 0; y < kDesktopHeight; ++y) {
            for (int x = 0; x < kDesktopWidth; ++x) {
                At(x, y) = tavrix::test::AsymmetricPattern(x, y);
            }
        }
    }
    std::uint32_t& At(int x, int y) {
        return pixels_[static_cast<std::size_t>(y) * kDesktopWidth + x];
    }
    std::uint32_t Get(int x, int y) const {
        return pixels_[static_cast<std::size_t>(y) * kDesktopWidth + x];
    }

private:
    std::vector<std::uint32_t> pixels_;
};

// Pixels of the frame that differ from the desktop's view.
long FrameMismatches(const RemoteView& view, const DesktopModel& desktop) {
    const RemoteFrame& frame = view.Frame();
    const ViewState& viewState = view.State();
    if (frame.pixels.empty()) {
        return -1;
    }
    long mismatches = 0;
    for (int row = 0; row < frame.height; ++row) {
        // Stored row 0 is the view's bottom line.
        const int line = viewState.viewY + frame.height - 1 - row;
        for (int col = 0; col < frame.width; ++col) {
            const std::uint32_t rgb = desktop.Get(viewState.viewX + col, line);
            const std::uint8_t* pixel =
                &frame.pixels[(static_cast<std::size_t>(row) * frame.width + col) * 3];
            const std::uint32_t got = (pixel[2] << 16) | (pixel[1] << 8) | pixel[0];
            mismatches += got != rgb ? 1 : 0;
        }
    }
    return mismatches;
}

TEST(Soak, TheFrameFollowsARandomlyChangingDesktopWithoutGrowth) {
    const int seconds = SoakSeconds();
    tavrix::test::XvfbDisplay display{kDesktopWidth, kDesktopHeight};
    ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
    DesktopModel desktop;
    ASSERT_TRUE(tavrix::test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                        tavrix::test::AsymmetricPattern));

    // The server at its defaults, but with PNG images, which are exact.
    tavrix::test::TempFolder folder;
    const int port = tavrix::test::WriteServerSettings(
        folder.Path(), "soak", [](server::ServerSettings& settings) { settings.useJpeg = 0; });
    tavrix::test::ServerProgram program{folder.Path()};
    ASSERT_TRUE(program.Start(display.Name()));

    NoticeRecorder notices;
    UserNotice userNotice(notices);
    UndrawnWindow window;
    RemoteView remoteView;
    const ViewState& viewState = remoteView.State();
    ServerConnection connection(remoteView, userNotice);
    connection.EnableNetwork();
    remoteView.AttachWindow(&window);
    ASSERT_TRUE(tavrix::test::RunEventsUntil(
        [&] {
            if (!connection.IsSocketOpen() && !connection.IsConnected()) {
                connection.ConnectToServer(port, "127.0.0.1", "soak");
            }
            program.Log();
            return connection.IsConnected();
        },
        kWaitMs))
        << program.Log();
    notices.texts.clear();  // the refusals from before the server listened

    std::mt19937 random(1215);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    // The baseline is taken once both sides have settled into their working sizes.
    const Clock::time_point settled = start + std::chrono::seconds(std::min(60, seconds / 10));
    Clock::time_point nextVerify = start;
    Clock::time_point nextReport = start;
    long serverBaselineKiB = -1;
    long clientBaselineKiB = -1;
    long changes = 0;
    while (Clock::now() < end) {
        // A rectangle of one colour or of the pattern shifted, anywhere on the desktop.
        const int width = pick(1, 300);
        const int height = pick(1, 200);
        const int x = pick(0, kDesktopWidth - width);
        const int y = pick(0, kDesktopHeight - height);
        const bool solid = pick(0, 1) == 0;
        const auto colour = static_cast<std::uint32_t>(pick(0, 0xFFFFFF));
        const int shift = pick(0, 999);
        for (int j = y; j < y + height; ++j) {
            for (int i = x; i < x + width; ++i) {
                desktop.At(i, j) = solid ? colour : tavrix::test::AsymmetricPattern(i + shift, j);
            }
        }
        ASSERT_TRUE(
            tavrix::test::PaintRoot(display.Name(), x, y, width, height,
                                    [&desktop](int i, int j) { return desktop.Get(i, j); }));
        ++changes;

        // Now and then the view moves, as a scroll or a jump through the preview would move it.
        if (pick(0, 49) == 0) {
            const std::int32_t viewX = pick(0, kDesktopWidth - viewState.viewportWidth);
            const std::int32_t viewY = pick(0, kDesktopHeight - viewState.viewportHeight);
            remoteView.MoveView(connection, viewX, viewY);
        }
        if (pick(0, 299) == 0) {
            remoteView.ResizeView(connection, viewState.viewportWidth == kPortraitViewport.width
                                                  ? kLandscapeViewport
                                                  : kPortraitViewport);
        }

        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(pick(20, 200));
        while (Clock::now() < until) {
            tavrix::test::RunEventsFor(10);
            if (Clock::now() >= nextVerify) {
                remoteView.SendVerifyBlocks(connection);
                nextVerify = Clock::now() + std::chrono::milliseconds(1500);
            }
        }
        ASSERT_TRUE(connection.IsConnected()) << program.Log();
        program.Log();
        if (serverBaselineKiB < 0 && Clock::now() >= settled) {
            serverBaselineKiB = program.ResidentKiB();
            clientBaselineKiB = OwnResidentKiB();
        }
        if (Clock::now() >= nextReport) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
            std::printf("soak: %lld s, %ld changes, server %ld KiB, client %ld KiB\n",
                        static_cast<long long>(elapsed), changes, program.ResidentKiB(),
                        OwnResidentKiB());
            std::fflush(stdout);
            nextReport = Clock::now() + std::chrono::seconds(60);
        }
    }

    // Once the desktop stands still, the frame catches up exactly.
    const bool caughtUp = tavrix::test::RunEventsUntil(
        [&] {
            if (Clock::now() >= nextVerify) {
                remoteView.SendVerifyBlocks(connection);
                nextVerify = Clock::now() + std::chrono::milliseconds(1500);
            }
            return FrameMismatches(remoteView, desktop) == 0;
        },
        kWaitMs);
    EXPECT_TRUE(caughtUp) << FrameMismatches(remoteView, desktop) << " pixels differ";

    const long serverKiB = program.ResidentKiB();
    const long clientKiB = OwnResidentKiB();
    std::printf("soak: done after %ld changes; server %ld -> %ld KiB, client %ld -> %ld KiB\n",
                changes, serverBaselineKiB, serverKiB, clientBaselineKiB, clientKiB);
    EXPECT_LE(serverKiB, serverBaselineKiB + kGrowthLimitKiB);
    EXPECT_LE(clientKiB, clientBaselineKiB + kGrowthLimitKiB);
    EXPECT_TRUE(notices.texts.empty()) << notices.texts.front();

    connection.DisconnectFromServer();
    EXPECT_TRUE(program.Terminate()) << program.Log();
}

}  // namespace
}  // namespace tavrix::client
