#include "wlroots_capture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <vector>

#include "event_loop.h"
#include "scoped_variable.h"
#include "sway_session.h"
#include "wlroots_damage.h"
#include "wlroots_loss.h"

namespace tavrix::platform {
namespace {

constexpr int kDesktopWidth = 400;
constexpr int kDesktopHeight = 300;
// Seconds, not frames: a shared machine may be slow to start a client and draw it.
constexpr int kChangeTimeoutMs = 20000;

// A picture in which every pixel differs from its neighbours, so that a shifted, mirrored or
// reordered copy cannot pass for it.
QRgb PatternPixel(int x, int y) {
    return qRgb((x * 7 + y) & 0xFF, (y * 3 + x / 4) & 0xFF, (x ^ y) & 0xFF);
}

QImage Pattern() {
    QImage picture(kDesktopWidth, kDesktopHeight, QImage::Format_RGB32);
    for (int y = 0; y < kDesktopHeight; ++y) {
        for (int x = 0; x < kDesktopWidth; ++x) {
            picture.setPixel(x, y, PatternPixel(x, y));
        }
    }
    return picture;
}

struct Rect {
    int x;
    int y;
    int width;
    int height;
};

// The rectangle of the pattern as the capture's Copy stores it: blue, green, red, bottom line
// first.
std::vector<std::uint8_t> StoredPattern(const Rect& rect) {
    std::vector<std::uint8_t> stored;
    for (int row = rect.height - 1; row >= 0; --row) {
        for (int column = 0; column < rect.width; ++column) {
            const QRgb pixel = PatternPixel(rect.x + column, rect.y + row);
            stored.insert(stored.end(), {static_cast<std::uint8_t>(qBlue(pixel)),
                                         static_cast<std::uint8_t>(qGreen(pixel)),
                                         static_cast<std::uint8_t>(qRed(pixel))});
        }
    }
    return stored;
}

std::vector<std::uint8_t> Copied(CaptureSource& source, const Rect& rect) {
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(rect.width * rect.height * 3));
    if (!source.Copy(rect.x, rect.y, rect.width, rect.height, surface.data(), rect.width * 3)) {
        surface.clear();
    }
    return surface;
}

// The desktop's pixel at (x, y), as 0xRRGGBB; 0xFF000000 when the grab failed.
std::uint32_t GrabbedPixel(CaptureSource& source, int x, int y) {
    const std::vector<std::uint8_t> pixel = Copied(source, Rect{x, y, 1, 1});
    return pixel.empty() ? 0xFF000000 : (pixel[2] << 16 | pixel[1] << 8 | pixel[0]);
}

// A headless sway showing the pattern, and a capture connected to it.
class WlrootsCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::SwaySession::Installed()) {
            GTEST_SKIP() << "sway is not installed (scripts/install-deps installs it), so there "
                            "is no wlroots compositor to capture";
        }
        ASSERT_TRUE(session.Started()) << session.Log();
        waylandDisplay =
            std::make_unique<test::ScopedVariable>("WAYLAND_DISPLAY", session.Socket());
        ASSERT_EQ(capture.Open().reason, "");
        // The background is drawn by a client of its own, shortly after sway starts.
        ASSERT_TRUE(test::RunEventsUntil(
            [this] { return GrabbedPixel(capture, 0, 0) == (PatternPixel(0, 0) & 0xFFFFFF); },
            kChangeTimeoutMs))
            << session.Log();
    }

    test::SwaySession session{Pattern()};
    std::unique_ptr<test::ScopedVariable> waylandDisplay;
    WlrootsLoss loss;
    WlrootsCapture capture{loss};
};

TEST_F(WlrootsCaptureTest, MeasuresTheOutputAndGrabsItsPicturePixelExact) {
    int width = 0;
    int height = 0;
    ASSERT_TRUE(capture.Measure(width, height));
    EXPECT_EQ(width, kDesktopWidth);
    EXPECT_EQ(height, kDesktopHeight);
    const Rect rects[] = {
        {0, 0, kDesktopWidth, kDesktopHeight},              // the whole desktop
        {13, 7, 101, 55},                                   // a view inside it
        {kDesktopWidth - 32, kDesktopHeight - 16, 32, 16},  // the bottom right corner
    };
    for (const Rect& rect : rects) {
        SCOPED_TRACE(testing::Message()
                     << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height);
        EXPECT_EQ(Copied(capture, rect), StoredPattern(rect));
    }
    // A rectangle reaching out of the output is refused.
    EXPECT_TRUE(Copied(capture, Rect{kDesktopWidth - 10, 0, 20, 10}).empty());
}

// The whole output as the next frame, and whether it changed in the rectangle.
bool FrameChangedIn(CaptureSource& source, const Rect& rect) {
    Frame frame;
    return source.GrabFrame(0, 0, kDesktopWidth, kDesktopHeight, frame).Done() &&
           frame.changes.Meets(rect.x, rect.y, rect.width, rect.height);
}

TEST_F(WlrootsCaptureTest, FramesSayWhereTheOutputChanged) {
    WlrootsDamage damage{loss};
    ASSERT_EQ(damage.Open().reason, "");
    capture.WatchChanges(&damage);
    int reports = 0;
    capture.SetFrameListener([&reports] { ++reports; });
    EXPECT_TRUE(capture.StreamsChanges());
    const Rect whole{0, 0, kDesktopWidth, kDesktopHeight};
    // Nothing is known before the first frame.
    EXPECT_TRUE(FrameChangedIn(capture, whole));

    const Rect window{test::SwaySession::kWindowX, test::SwaySession::kWindowY,
                      test::SwaySession::kWindowWidth, test::SwaySession::kWindowHeight};
    const int centreX = window.x + window.width / 2;
    const int centreY = window.y + window.height / 2;
    const std::uint32_t background = PatternPixel(centreX, centreY) & 0xFFFFFF;
    ASSERT_TRUE(session.Launch("wev"));
    ASSERT_TRUE(session.AwaitWindow("wev")) << session.Log();
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return reports > 0 && GrabbedPixel(capture, centreX, centreY) != background; },
        kChangeTimeoutMs));
    EXPECT_TRUE(FrameChangedIn(capture, window));

    // At rest frames change nothing, so the frame step is spared its comparison; nor does a
    // grab itself count as a change.
    ASSERT_TRUE(
        test::RunEventsUntil([&] { return !FrameChangedIn(capture, whole); }, kChangeTimeoutMs));
    EXPECT_NE(GrabbedPixel(capture, centreX, centreY), 0xFF000000);
    test::RunEventsFor(500);
    EXPECT_FALSE(FrameChangedIn(capture, whole));

    // The window goes: its place changed.
    reports = 0;
    ASSERT_TRUE(session.Command("[app_id=\"wev\"] kill"));
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return reports > 0 && GrabbedPixel(capture, centreX, centreY) == background; },
        kChangeTimeoutMs));
    EXPECT_TRUE(FrameChangedIn(capture, window));
    // The whole picture is back, pixel for pixel.
    EXPECT_EQ(Copied(capture, whole), StoredPattern(whole));
}

TEST_F(WlrootsCaptureTest, FramesAreThePicturesTheChangeWatchKeepsAndFollowEveryChange) {
    WlrootsDamage damage{loss};
    ASSERT_EQ(damage.Open().reason, "");
    capture.WatchChanges(&damage);
    int reports = 0;
    capture.SetFrameListener([&reports] { ++reports; });
    WlrootsScreen::Picture picture;
    ASSERT_TRUE(
        test::RunEventsUntil([&] { return damage.LatestPicture(picture); }, kChangeTimeoutMs));

    // The frame is the kept picture itself, not one more copy, and it is exact.
    const Rect view{13, 7, 101, 55};
    Frame frame;
    ASSERT_TRUE(capture.GrabFrame(view.x, view.y, view.width, view.height, frame));
    ASSERT_TRUE(damage.LatestPicture(picture));
    if (!picture.inverted) {
        EXPECT_EQ(frame.image.pixels, picture.pixels + view.y * picture.stride + view.x * 4);
    }
    EXPECT_EQ(Copied(capture, view), StoredPattern(view));

    // A window coming and going is in the frames that follow its reports.
    const int centreX = test::SwaySession::kWindowX + test::SwaySession::kWindowWidth / 2;
    const int centreY = test::SwaySession::kWindowY + test::SwaySession::kWindowHeight / 2;
    const std::uint32_t background = PatternPixel(centreX, centreY) & 0xFFFFFF;
    const Rect whole{0, 0, kDesktopWidth, kDesktopHeight};
    // The frame step takes a frame after each report; the next report follows the next change.
    FrameChangedIn(capture, whole);
    reports = 0;
    ASSERT_TRUE(session.Launch("wev"));
    ASSERT_TRUE(session.AwaitWindow("wev")) << session.Log();
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return reports > 0 && GrabbedPixel(capture, centreX, centreY) != background; },
        kChangeTimeoutMs));
    FrameChangedIn(capture, whole);
    reports = 0;
    ASSERT_TRUE(session.Command("[app_id=\"wev\"] kill"));
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return reports > 0 && GrabbedPixel(capture, centreX, centreY) == background; },
        kChangeTimeoutMs));
    EXPECT_EQ(Copied(capture, whole), StoredPattern(whole));
}

TEST(WlrootsCaptureWithoutACompositorTest, SaysWhyItCannotCapture) {
    struct Case {
        const char* waylandDisplay;
        const char* problem;
    };
    const Case cases[] = {
        {"", "WAYLAND_DISPLAY is not set"},
        {"/nonexistent/wayland-9", "cannot connect to the Wayland display /nonexistent/wayland-9"},
    };
    for (const Case& c : cases) {
        const test::ScopedVariable variable("WAYLAND_DISPLAY", c.waylandDisplay);
        WlrootsLoss loss;
        WlrootsCapture capture(loss);
        EXPECT_EQ(capture.Open().reason, c.problem);
        int width = 0;
        int height = 0;
        EXPECT_FALSE(capture.Measure(width, height));
        WlrootsDamage damage(loss);
        EXPECT_EQ(damage.Open().reason, c.problem);
        EXPECT_FALSE(damage.Reporting());
        EXPECT_TRUE(damage.TakeChanges().Meets(0, 0, 10, 10));
    }
}

}  // namespace
}  // namespace tavrix::platform
