// The portal back end on a real mutter session: the dialog answered as a user would, the shared
// screen read from PipeWire, each frame with where it changed, and input typed through the
// portal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "event_loop.h"
#include "mutter_session.h"
#include "mutter_session_test.h"
#include "pixel_conversion.h"
#include "portal_capture.h"
#include "portal_desktop.h"
#include "portal_input.h"
#include "portal_token.h"
#include "temp_folder.h"
#include "virtual_keys.h"
#include "x11_painter.h"

namespace tavrix::platform {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kWaitMs = 20000;

// Where the grabbed rectangle first differs from the picture; empty when every pixel matches.
std::string Mismatch(const SourceImage& image, int left, int top,
                     const test::DesktopPicture& picture) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
    for (int y = 0; y < image.height; ++y) {
        ConvertPixels(image.pixels + static_cast<std::ptrdiff_t>(y) * image.bytesPerLine,
                      image.format, image.width, row.data());
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* pixel = &row[static_cast<std::size_t>(x) * 3];
            const std::uint32_t got = (pixel[2] << 16) | (pixel[1] << 8) | pixel[0];
            if (got != picture(left + x, top + y)) {
                return "the pixel at (" + std::to_string(left + x) + ", " +
                       std::to_string(top + y) + ") differs";
            }
        }
    }
    return {};
}

// The wheel's steps on the axis (0 vertical, 1 horizontal) in the surface's log, one by one: +1
// down or right, -1 up or left.
std::vector<int> WheelSteps(const std::string& output, int axis) {
    std::vector<int> steps;
    std::istringstream lines(output);
    const std::string prefix = "axis " + std::to_string(axis) + " discrete ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            const int turned = std::stoi(line.substr(prefix.size()));
            steps.insert(steps.end(), static_cast<std::size_t>(std::abs(turned)),
                         turned < 0 ? -1 : 1);
        }
    }
    return steps;
}

// The whole screen as the next frame, and whether it changed in the rectangle.
bool FrameChangedIn(CaptureSource& source, int x, int y, int width, int height) {
    Frame frame;
    return source.GrabFrame(0, 0, kWidth, kHeight, frame).Done() &&
           frame.changes.Meets(x, y, width, height);
}

class PortalDesktopTest : public test::MutterSessionTest<kWidth, kHeight> {
protected:
    // Asks the portal and answers its dialog; returns the status line of the outcome.
    std::string Share(PortalDesktop& desktop, bool share) {
        std::optional<std::string> outcome;
        desktop.Start([&](const std::string& line) {
            if (!outcome) {
                outcome = line;
            }
        });
        EXPECT_TRUE(session->AnswerDialog(share)) << session->ClientOutput();
        test::RunEventsUntil([&] { return outcome.has_value(); }, kWaitMs);
        return outcome.value_or("no outcome");
    }

    // Shares the screen and waits for its first frame.
    void ShareScreen(PortalDesktop& desktop) {
        ASSERT_EQ(desktop.Probe(), "");
        bool ready = false;
        desktop.SetSettledListener([&](bool settled) { ready = settled; });
        const std::string outcome = Share(desktop, true);
        ASSERT_EQ(outcome, "Serving the screen shared through the desktop portal (640 x 480).");
        ASSERT_TRUE(test::RunEventsUntil([&] { return ready; }, kWaitMs));
    }

    test::TempFolder folder;
};

TEST_F(PortalDesktopTest, TheSharedScreenArrivesPixelExact) {
    PortalDesktop desktop(session->Bus(), folder.Path() / kPortalTokenFile);
    ShareScreen(desktop);
    PortalCapture capture(desktop);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(capture.Measure(width, height));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    // The whole screen, and a rectangle off its corner.
    struct Rect {
        int x, y, width, height;
    };
    for (const Rect rect : {Rect{0, 0, kWidth, kHeight}, Rect{205, 150, 320, 188}}) {
        SourceImage image;
        // The client's picture may show a frame after the first one.
        const bool shows = test::RunEventsUntil(
            [&] {
                return capture.Grab(rect.x, rect.y, rect.width, rect.height, image) &&
                       Mismatch(image, rect.x, rect.y, test::AsymmetricPattern).empty();
            },
            kWaitMs);
        EXPECT_TRUE(shows) << Mismatch(image, rect.x, rect.y, test::AsymmetricPattern);
    }
    SourceImage outside;
    EXPECT_FALSE(capture.Grab(kWidth - 10, 0, 11, 1, outside));
}

TEST_F(PortalDesktopTest, AChangeWakesTheCaptureAndArrivesInTheNextFrame) {
    PortalDesktop desktop(session->Bus(), folder.Path() / kPortalTokenFile);
    ShareScreen(desktop);
    PortalCapture capture(desktop);
    EXPECT_TRUE(capture.StreamsChanges());
    int reports = 0;
    capture.SetFrameListener([&] { ++reports; });
    // Until the screen is quiet (the dialog going away repaints it), every frame is taken.
    const auto quiet = [&] {
        FrameChangedIn(capture, 0, 0, kWidth, kHeight);
        reports = 0;
        test::RunEventsFor(500);
        return reports == 0;
    };
    ASSERT_TRUE(test::RunEventsUntil(quiet, kWaitMs));
    // A quiet screen sends no frames: nothing to compare.
    EXPECT_FALSE(FrameChangedIn(capture, 0, 0, kWidth, kHeight));
    // A new frame is reported once until the next one is taken. This mutter sends no damage
    // boxes, so its frames count as changes everywhere.
    for (const char* fill : {"fill 500 400 20 10 ff0000", "fill 10 20 30 5 00ff00"}) {
        ASSERT_TRUE(session->Tell(fill));
        ASSERT_TRUE(test::RunEventsUntil([&] { return reports > 0; }, kWaitMs)) << fill;
        test::RunEventsFor(200);
        EXPECT_EQ(reports, 1) << fill;
        EXPECT_TRUE(FrameChangedIn(capture, 0, 0, 100, 100)) << fill;
        reports = 0;
    }
    // The pixels tell the truth.
    SourceImage image;
    const auto painted = [](int x, int y) -> std::uint32_t {
        if (x >= 500 && x < 520 && y >= 400 && y < 410) {
            return 0xFF0000;
        }
        if (x >= 10 && x < 40 && y >= 20 && y < 25) {
            return 0x00FF00;
        }
        return test::AsymmetricPattern(x, y);
    };
    EXPECT_TRUE(test::RunEventsUntil(
        [&] {
            return capture.Grab(0, 0, kWidth, kHeight, image) &&
                   Mismatch(image, 0, 0, painted).empty();
        },
        kWaitMs))
        << Mismatch(image, 0, 0, painted);
}

TEST_F(PortalDesktopTest, AClickTypedKeysAndTheWheelReachTheWindow) {
    PortalDesktop desktop(session->Bus(), folder.Path() / kPortalTokenFile);
    ShareScreen(desktop);
    // The window has the keyboard again once the dialog is gone; the pointer enters it with the
    // first motion.
    ASSERT_TRUE(test::RunEventsUntil([&] { return session->SurfaceHasKeyboard(); }, kWaitMs));
    PortalInput input(desktop);
    input.MovePointer(1, 1);
    test::RunEventsFor(200);
    input.MovePointer(123, 45);
    input.Button(PointerButton::Left, true);
    input.Button(PointerButton::Left, false);
    input.MovePointer(300, 200);
    input.Button(PointerButton::Right, true);
    input.Button(PointerButton::Right, false);
    input.Key(VK_SHIFT, true);
    input.Key(VK_A + 1, true);
    input.Key(VK_A + 1, false);
    input.Key(VK_SHIFT, false);
    input.Key(VK_A + 2, true);
    input.Key(VK_A + 2, false);
    // A code with no key is left out.
    input.Key(0xFF, true);
    // Down two steps, then left one and up three at once.
    input.Wheel(2, 0);
    input.Wheel(-3, -1);
    for (const char* line :
         {"button 272 pressed at 123 45", "button 272 released at 123 45",
          "button 273 pressed at 300 200", "button 273 released at 300 200", "key B pressed",
          "key B released", "key c pressed", "key c released"}) {
        EXPECT_TRUE(test::RunEventsUntil(
            [&] { return session->ClientOutput().find(line) != std::string::npos; }, kWaitMs))
            << line << " is missing from:\n"
            << session->ClientOutput();
    }
    // The compositor may hand several steps over one at a time.
    const std::vector<int> down2Up3 = {1, 1, -1, -1, -1};
    EXPECT_TRUE(test::RunEventsUntil(
        [&] {
            const std::string output = session->ClientOutput();
            return WheelSteps(output, 0) == down2Up3 && WheelSteps(output, 1) == std::vector{-1};
        },
        kWaitMs))
        << session->ClientOutput();
}

TEST_F(PortalDesktopTest, TheStreamsEndIsReportedAndCapturesNothing) {
    PortalDesktop desktop(session->Bus(), folder.Path() / kPortalTokenFile);
    ShareScreen(desktop);
    std::vector<std::string> reports;
    desktop.SetReportListener([&](const std::string& line) { reports.push_back(line); });
    PortalCapture capture(desktop);
    bool told = false;
    capture.SetFrameListener([&] { told = true; });
    // The portal's back end goes, and the compositor ends its screen cast with it.
    ASSERT_TRUE(session->EndGnomePortal());
    ASSERT_TRUE(test::RunEventsUntil([&] { return !reports.empty(); }, kWaitMs));
    EXPECT_EQ(reports.front().rfind("The shared screen is gone (", 0), 0u) << reports.front();
    EXPECT_NE(reports.front().find("Restart TavrixServer to be asked again."), std::string::npos)
        << reports.front();
    EXPECT_TRUE(told);
    EXPECT_FALSE(capture.StreamsChanges());
    int width = 0;
    int height = 0;
    EXPECT_FALSE(capture.Measure(width, height));
    // The server tells its clients the same.
    EXPECT_EQ(capture.WhyGone(), reports.front());
}

TEST_F(PortalDesktopTest, ADeclinedDialogCapturesNothingAndSaysWhatToDo) {
    PortalDesktop desktop(session->Bus(), folder.Path() / kPortalTokenFile);
    ASSERT_EQ(desktop.Probe(), "");
    EXPECT_EQ(Share(desktop, false),
              "The desktop portal's screen sharing was declined: nothing is captured. Restart "
              "TavrixServer to be asked again.");
    PortalCapture capture(desktop);
    int width = 0;
    int height = 0;
    EXPECT_FALSE(capture.Measure(width, height));
    EXPECT_FALSE(capture.StreamsChanges());
    Frame frame;
    EXPECT_FALSE(capture.GrabFrame(0, 0, 1, 1, frame));
    EXPECT_EQ(session->PortalSessions(), std::vector<std::string>{});
}

TEST_F(PortalDesktopTest, ADialogLeftUnansweredEndsTheSessionAtItsDeadline) {
    PortalDesktop desktop(session->Bus(), folder.Path() / kPortalTokenFile, 2000);
    ASSERT_EQ(desktop.Probe(), "");
    std::optional<std::string> outcome;
    desktop.Start([&](const std::string& line) { outcome = line; });
    ASSERT_TRUE(test::RunEventsUntil([&] { return outcome.has_value(); }, kWaitMs));
    EXPECT_EQ(*outcome,
              "The desktop portal did not answer in time: nothing is captured. Restart "
              "TavrixServer to be asked again.");
    // The question is withdrawn and the session closed.
    EXPECT_EQ(session->PortalSessions(), std::vector<std::string>{});
}

TEST_F(PortalDesktopTest, TheSessionEndsWithTheDesktop) {
    {
        PortalDesktop desktop(session->Bus(), folder.Path() / kPortalTokenFile);
        ShareScreen(desktop);
        EXPECT_EQ(session->PortalSessions().size(), 1u);
    }
    EXPECT_EQ(session->PortalSessions(), std::vector<std::string>{});
    // This portal's remote desktop cannot restore a choice: no token is kept.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / kPortalTokenFile));
}

}  // namespace
}  // namespace tavrix::platform
