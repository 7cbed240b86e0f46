// The handheld against the real TavrixServer program on a private X display: the frame must
// show exactly what the desktop shows, upright, in both orientations and both image formats.
#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "capture_geometry.h"
#include "client_fixture.h"
#include "event_loop.h"
#include "remote_frame.h"
#include "server_connection.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "temp_folder.h"
#include "view_announce.h"
#include "view_dialog.h"
#include "view_state.h"
#include "x11_painter.h"
#include "xvfb_display.h"

namespace tavrix::client::test {
namespace {

constexpr int kDesktopWidth = 640;
constexpr int kDesktopHeight = 480;
constexpr int kWaitMs = 30000;

// How far the frame is from the desktop it shows: the largest and the mean difference of a
// channel.
struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference FrameDifference(const RemoteView& view) {
    const RemoteFrame& frame = view.Frame();
    const ViewState& viewState = view.State();
    Difference difference;
    std::int64_t sum = 0;
    for (int row = 0; row < frame.height; ++row) {
        // Stored row 0 is the view's bottom line.
        const int line = viewState.viewY + frame.height - 1 - row;
        for (int col = 0; col < frame.width; ++col) {
            const std::uint32_t rgb = tavrix::test::AsymmetricPattern(viewState.viewX + col, line);
            const std::uint8_t* pixel =
                &frame.pixels[(static_cast<std::size_t>(row) * frame.width + col) * 3];
            const int channels[3][2] = {{pixel[0], static_cast<int>(rgb & 0xFF)},
                                        {pixel[1], static_cast<int>((rgb >> 8) & 0xFF)},
                                        {pixel[2], static_cast<int>(rgb >> 16)}};
            for (const auto& [got, want] : channels) {
                difference.largest = std::max(difference.largest, std::abs(got - want));
                sum += std::abs(got - want);
            }
        }
    }
    const std::int64_t count = std::int64_t{3} * frame.width * frame.height;
    difference.mean = count > 0 ? static_cast<double>(sum) / static_cast<double>(count) : 255;
    return difference;
}

struct Format {
    const char* name;
    int useJpeg;
    // PNG is exact. JPEG smears the pattern's sharp colour edges, but a frame that is shifted,
    // flipped or has the wrong channel order is far off on average.
    int largest;
    double mean;
};

void PrintTo(const Format& format, std::ostream* out) {
    *out << format.name;
}

class RealServerTest : public ClientTest, public testing::WithParamInterface<Format> {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        ASSERT_TRUE(tavrix::test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                            tavrix::test::AsymmetricPattern));
        port = tavrix::test::WriteServerSettings(
            folder.Path(), "secret",
            [useJpeg = GetParam().useJpeg](server::ServerSettings& settings) {
                settings.blockSize = 48;
                settings.frameInterval = 10;
                settings.maxBlocksPerFrame = 4096;
                settings.useJpeg = useJpeg;
                settings.jpegQuality = 100;
            });
        ASSERT_TRUE(program.Start(display.Name()));
        remoteFrame.window = &frameWindow;
    }

    void TearDown() override {
        ClientTest::TearDown();
        EXPECT_TRUE(program.Terminate()) << program.Log();
    }

    // Connects once the server listens, and waits for its reply.
    void Connect() { ASSERT_TRUE(ConnectWhenListening(port, kWaitMs)) << program.Log(); }

    bool FrameShowsTheDesktop() {
        return tavrix::test::RunEventsUntil(
            [&] {
                const Difference difference = FrameDifference(remoteView);
                return difference.largest <= GetParam().largest &&
                       difference.mean <= GetParam().mean;
            },
            kWaitMs);
    }

    tavrix::test::XvfbDisplay display{kDesktopWidth, kDesktopHeight};
    tavrix::test::TempFolder folder;
    tavrix::test::ServerProgram program{folder.Path()};
    int port = 0;
};

TEST_P(RealServerTest, TheFrameShowsTheDesktopInBothOrientations) {
    Connect();
    // TavrixMobile's fast session takes blocks of at least the server's smallest for it.
    EXPECT_EQ(viewState.blockSize, std::max(48, server::kFastBlockSize));
    EXPECT_EQ(viewState.desktopWidth, kDesktopWidth);
    EXPECT_EQ(viewState.desktopHeight, kDesktopHeight);
    ASSERT_EQ(remoteFrame.width, 320);
    ASSERT_EQ(remoteFrame.height, 188);
    EXPECT_TRUE(FrameShowsTheDesktop())
        << "largest difference " << FrameDifference(remoteView).largest << ", mean "
        << FrameDifference(remoteView).mean;

    remoteView.ResizeView(connection, kPortraitViewport);
    ASSERT_EQ(remoteFrame.width, 240);
    ASSERT_EQ(remoteFrame.height, 268);
    EXPECT_TRUE(FrameShowsTheDesktop())
        << "largest difference " << FrameDifference(remoteView).largest << ", mean "
        << FrameDifference(remoteView).mean;
    EXPECT_TRUE(notices.empty());
}

// Alt + arrow is the direction pad of a PC keyboard: each step moves the view by 8 pixels, and
// the server fills the frame for the new view.
TEST_P(RealServerTest, TheDirectionPadScrollsOverTheDesktop) {
    Connect();
    ViewDialog view(connection, remoteView, pendingInput);
    view.show();
    ASSERT_TRUE(FrameShowsTheDesktop());
    for (int step = 1; step <= 3; ++step) {
        for (const int key : {Qt::Key_Right, Qt::Key_Down}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::AltModifier);
            QApplication::sendEvent(&view, &press);
        }
        ASSERT_TRUE(tavrix::test::RunEventsUntil([&] { return viewState.viewY == 8 * step; }));
    }
    EXPECT_EQ(viewState.viewX, 24);
    EXPECT_TRUE(FrameShowsTheDesktop())
        << "largest difference " << FrameDifference(remoteView).largest << ", mean "
        << FrameDifference(remoteView).mean;
    EXPECT_TRUE(notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, RealServerTest,
                         testing::Values(Format{"Png", 0, 0, 0}, Format{"Jpeg", 1, 255, 16}),
                         [](const testing::TestParamInfo<Format>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tavrix::client::test
