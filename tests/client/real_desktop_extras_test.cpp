// The handheld's wheel, characters and preview against the real TavrixServer program on a
// private X display: the wheel arrives as X buttons 4 to 7 at the point under the pointer,
// characters no US key types arrive as their keysyms, and the preview keeps the desktop's
// aspect.
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "event_loop.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "temp_folder.h"
#include "view_dialog.h"
#include "x11_painter.h"
#include "x11_test_window.h"
#include "xvfb_display.h"

namespace tavrix::client::test {
namespace {

using tavrix::test::WindowInput;
using Kind = WindowInput::Kind;

constexpr int kDesktopWidth = 640;
constexpr int kDesktopHeight = 480;
constexpr int kWaitMs = 30000;
constexpr int kQuietMs = 300;

std::vector<std::string> Describe(const std::vector<WindowInput>& inputs) {
    std::vector<std::string> lines;
    for (const WindowInput& input : inputs) {
        const std::string at = " at " + std::to_string(input.x) + "," + std::to_string(input.y);
        switch (input.kind) {
            case Kind::ButtonDown:
                lines.push_back("press " + std::to_string(input.button) + at);
                break;
            case Kind::ButtonUp:
                lines.push_back("release " + std::to_string(input.button) + at);
                break;
            case Kind::KeyDown:
                lines.push_back("key " + input.keysym + " down");
                break;
            case Kind::KeyUp:
                lines.push_back("key " + input.keysym + " up");
                break;
        }
    }
    return lines;
}

class RealDesktopExtrasTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        port = tavrix::test::WriteServerSettings(folder.Path(), "secret",
                                                 [](server::ServerSettings& settings) {
                                                     settings.blockSize = 48;
                                                     settings.frameInterval = 10;
                                                 });
        ASSERT_TRUE(program.Start(display.Name()));
        remoteFrame.window = &frameWindow;
    }

    void TearDown() override {
        view.reset();
        ClientTest::TearDown();
        EXPECT_TRUE(program.Terminate()) << program.Log();
    }

    // Connects once the server listens, and opens a view at the desktop's top-left corner.
    void Connect() {
        ASSERT_TRUE(ConnectWhenListening(port, kWaitMs)) << program.Log();
        view = std::make_unique<ViewDialog>(connection, remoteView, pendingInput);
        view->show();
        ASSERT_EQ(viewState.viewX, 0);
    }

    // Waits for count events of the window, then a moment longer for any that should not come.
    std::vector<std::string> InputOf(tavrix::test::X11TestWindow& window, std::size_t count) {
        std::vector<WindowInput> inputs = window.WaitForInput(count, kWaitMs);
        const std::vector<WindowInput> more = window.InputWithin(kQuietMs);
        inputs.insert(inputs.end(), more.begin(), more.end());
        return Describe(inputs);
    }

    void Wheel(QPoint point, QPoint angle) {
        QWheelEvent event(QPointF(point), QPointF(view->mapToGlobal(point)), QPoint(), angle,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    }

    tavrix::test::XvfbDisplay display{kDesktopWidth, kDesktopHeight};
    tavrix::test::TempFolder folder;
    tavrix::test::ServerProgram program{folder.Path()};
    int port = 0;
    std::unique_ptr<ViewDialog> view;
};

// Up, down, left and right turn X buttons 4, 5, 6 and 7, a press and a release for each step,
// at the desktop point under the pointer.
TEST_F(RealDesktopExtrasTest, TheWheelArrivesAsXButtons) {
    tavrix::test::X11TestWindow window{display.Name(), 0, 0, kDesktopWidth, kDesktopHeight};
    ASSERT_TRUE(window.Ready());
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NE(connection.GrantedFeatures() & kGrantWheel, 0);
    Wheel({50, 60}, {0, 120});
    EXPECT_EQ(InputOf(window, 2),
              (std::vector<std::string>{"press 4 at 50,60", "release 4 at 50,60"}));
    Wheel({70, 20}, {0, -240});
    EXPECT_EQ(InputOf(window, 4),
              (std::vector<std::string>{"press 5 at 70,20", "release 5 at 70,20",
                                        "press 5 at 70,20", "release 5 at 70,20"}));
    Wheel({10, 11}, {120, 0});
    EXPECT_EQ(InputOf(window, 2),
              (std::vector<std::string>{"press 6 at 10,11", "release 6 at 10,11"}));
    Wheel({12, 13}, {-120, 0});
    EXPECT_EQ(InputOf(window, 2),
              (std::vector<std::string>{"press 7 at 12,13", "release 7 at 12,13"}));
    EXPECT_TRUE(notices.empty());
}

// Characters of other keyboards and an input method's commit arrive as their own keysyms.
TEST_F(RealDesktopExtrasTest, AnyCharacterArrivesAsItsKeysym) {
    tavrix::test::X11TestWindow window{display.Name(), 0, 0, kDesktopWidth, kDesktopHeight};
    ASSERT_TRUE(window.Ready());
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NE(connection.GrantedFeatures() & kGrantKeysyms, 0);
    for (const auto& [key, text] :
         {std::pair{int{Qt::Key_Eacute}, QStringLiteral("é")},
          std::pair{0x20AC, QStringLiteral("€")}, std::pair{0x41F, QStringLiteral("П")}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(view.get(), &press);
    }
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(view.get(), &commit);
    EXPECT_EQ(InputOf(window, 8),
              (std::vector<std::string>{"key eacute down", "key eacute up", "key U20AC down",
                                        "key U20AC up", "key U041F down", "key U041F up",
                                        "key U4F60 down", "key U4F60 up"}));
    EXPECT_TRUE(notices.empty());
}

// The preview of a 640 × 480 desktop in the 320 × 188 view is 251 × 188 pixels in the middle,
// black beside it: each quarter of the desktop in its own colour shows as a quarter of it.
TEST_F(RealDesktopExtrasTest, ThePreviewKeepsTheDesktopsAspect) {
    constexpr std::uint32_t kQuarters[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};
    ASSERT_TRUE(tavrix::test::PaintRoot(
        display.Name(), 0, 0, kDesktopWidth, kDesktopHeight, [&](int x, int y) {
            return kQuarters[y < kDesktopHeight / 2 ? 0 : 1][x < kDesktopWidth / 2 ? 0 : 1];
        }));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NE(connection.GrantedFeatures() & kGrantPreviewSize, 0);
    ASSERT_EQ(remoteFrame.width, 320);
    QKeyEvent action(QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier);
    QApplication::sendEvent(view.get(), &action);
    // Only a picture of exactly the size asked for is drawn.
    ASSERT_TRUE(tavrix::test::RunEventsUntil([&] { return remoteFrame.previewMode; }, kWaitMs))
        << program.Log();
    const auto colourAt = [&](int x, int line) {
        const std::uint8_t* pixel =
            &remoteFrame.pixels[(static_cast<std::size_t>(remoteFrame.height - 1 - line) *
                                     remoteFrame.width +
                                 x) *
                                3];
        return std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
    };
    struct Sample {
        int x, line;
        std::uint32_t colour;
    };
    const Sample samples[] = {
        {33, 94, 0},
        {285, 94, 0},  // beside the preview
        {34, 0, kQuarters[0][0]},
        {284, 0, kQuarters[0][1]},
        {34, 187, kQuarters[1][0]},
        {284, 187, kQuarters[1][1]},
        {155, 90, kQuarters[0][0]},
        {164, 90, kQuarters[0][1]},
        {155, 98, kQuarters[1][0]},
        {164, 98, kQuarters[1][1]},
    };
    for (const Sample& sample : samples) {
        EXPECT_EQ(colourAt(sample.x, sample.line), sample.colour)
            << "at " << sample.x << ", " << sample.line;
    }
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tavrix::client::test
