#include "x11_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QImage>

#include "display_variable.h"
#include "sway_session.h"
#include "x11_painter.h"
#include "xvfb_display.h"
#include "xwayland_display.h"

namespace tavrix::platform {
namespace {

constexpr int kDesktopWidth = 300;
constexpr int kDesktopHeight = 200;

int StrideOf(int width) {
    return (width * 3 + 3) & ~3;
}

// The System V segments this process created, with their permission bits as the kernel shows
// them (SHM_DEST set once the segment is marked for removal).
std::vector<unsigned> OwnSegmentModes() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // column titles
    std::vector<unsigned> modes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        long id = 0;
        std::string perms;
        long size = 0;
        long creator = 0;
        fields >> key >> id >> perms >> size >> creator;
        if (creator == getpid()) {
            modes.push_back(static_cast<unsigned>(std::stoul(perms, nullptr, 8)));
        }
    }
    return modes;
}

struct Rectangle {
    int x;
    int y;
    int width;
    int height;
};

// Copies the rectangle and counts the pixels that differ from the painted pattern, reading the
// surface bottom line first, in blue-green-red order.
int WrongPixels(X11Capture& capture, const Rectangle& c) {
    const int stride = StrideOf(c.width);
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * c.height, 0xAB);
    if (!capture.Copy(c.x, c.y, c.width, c.height, surface.data(), stride)) {
        return c.width * c.height;
    }
    int wrong = 0;
    for (int r = 0; r < c.height; ++r) {
        const int line = c.y + c.height - 1 - r;
        for (int col = 0; col < c.width; ++col) {
            const std::uint32_t rgb = test::AsymmetricPattern(c.x + col, line);
            const std::uint8_t* pixel = surface.data() + r * stride + col * 3;
            const bool same = pixel[0] == (rgb & 0xFF) && pixel[1] == ((rgb >> 8) & 0xFF) &&
                              pixel[2] == (rgb >> 16);
            wrong += same ? 0 : 1;
        }
    }
    return wrong;
}

// A private Xvfb painted with a pattern that differs in every corner, and a capture on it.
class X11CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.Started()) {
            GTEST_SKIP() << "Xvfb could not be started, so there is no X display to capture";
        }
        displayVariable = std::make_unique<test::DisplayVariable>(display.Name());
        ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                    test::AsymmetricPattern));
        ASSERT_TRUE(capture.Open());
    }

    test::XvfbDisplay display{kDesktopWidth, kDesktopHeight};
    std::unique_ptr<test::DisplayVariable> displayVariable;
    X11Capture capture;
};

TEST_F(X11CaptureTest, MeasuresTheRootWindow) {
    int width = 0;
    int height = 0;
    ASSERT_TRUE(capture.Measure(width, height));
    EXPECT_EQ(width, kDesktopWidth);
    EXPECT_EQ(height, kDesktopHeight);
}

// Each copy lands bottom line first, in blue-green-red order, exactly as painted. The order of
// the rows makes the segment grow, shrink and grow again.
TEST_F(X11CaptureTest, CopiesRectanglesBottomLineFirst) {
    const Rectangle cases[] = {
        {0, 0, 1, 1},                                         // top-left corner
        {0, 0, kDesktopWidth, kDesktopHeight},                // the whole desktop
        {kDesktopWidth - 1, kDesktopHeight - 1, 1, 1},        // bottom-right corner
        {17, 33, 61, 47},                                     // rows that need padding
        {kDesktopWidth - 10, 50, 10, 100},                    // the right edge
        {0, kDesktopHeight - 7, kDesktopWidth, 7},            // the bottom edge
        {kDesktopWidth - 120, kDesktopHeight - 90, 120, 90},  // the bottom-right corner area
    };
    for (const Rectangle& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        EXPECT_EQ(WrongPixels(capture, c), 0);
    }
    EXPECT_TRUE(capture.UsesSharedMemory());
}

// RandR changes the screen's size under an open capture (xrandr, a monitor plugged in or out):
// the next measure gives the new size, a rectangle that reaches past it no longer copies, and
// the whole new screen copies exactly.
TEST_F(X11CaptureTest, FollowsTheScreenThroughARandRResize) {
    struct Size {
        int width;
        int height;
    };
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(StrideOf(kDesktopWidth + 1)) *
                                      kDesktopHeight);
    for (const Size size : {Size{200, 150}, Size{kDesktopWidth, kDesktopHeight}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        ASSERT_TRUE(display.Resize(size.width, size.height));
        ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, size.width, size.height,
                                    test::AsymmetricPattern));
        int width = 0;
        int height = 0;
        ASSERT_TRUE(capture.Measure(width, height));
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        EXPECT_FALSE(capture.Copy(0, 0, size.width + 1, size.height, surface.data(),
                                  StrideOf(size.width + 1)));
        EXPECT_EQ(WrongPixels(capture, {0, 0, size.width, size.height}), 0);
    }
}

TEST_F(X11CaptureTest, SharedSegmentIsPrivateAndAlreadyRemoved) {
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(StrideOf(64)) * 64);
    ASSERT_TRUE(capture.Copy(0, 0, 64, 64, surface.data(), StrideOf(64)));
    ASSERT_TRUE(capture.UsesSharedMemory());
    const std::vector<unsigned> modes = OwnSegmentModes();
    ASSERT_EQ(modes.size(), 1u);
    constexpr unsigned kMarkedForRemoval = 01000;  // SHM_DEST
    EXPECT_EQ(modes[0], kMarkedForRemoval | 0600);
}

TEST_F(X11CaptureTest, RectangleOutsideTheDesktopFailsWithoutEndingTheProgram) {
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(StrideOf(100)) * 100);
    EXPECT_FALSE(capture.Copy(kDesktopWidth - 50, 0, 100, 100, surface.data(), StrideOf(100)));
    // The connection is still good afterwards.
    EXPECT_TRUE(capture.Copy(0, 0, 100, 100, surface.data(), StrideOf(100)));
}

// Where the X server offers no shared memory (a remote display), plain image requests do the
// same job.
TEST(X11CaptureWithoutSharedMemory, CopiesThroughPlainImageRequests) {
    test::XvfbDisplay display(kDesktopWidth, kDesktopHeight, {"-extension", "MIT-SHM"});
    if (!display.Started()) {
        GTEST_SKIP() << "Xvfb could not be started, so there is no X display to capture";
    }
    const test::DisplayVariable variable(display.Name());
    ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                test::AsymmetricPattern));
    X11Capture capture;
    ASSERT_TRUE(capture.Open());
    EXPECT_EQ(WrongPixels(capture, {0, 0, kDesktopWidth, kDesktopHeight}), 0);
    EXPECT_EQ(WrongPixels(capture, {17, 33, 61, 47}), 0);
    EXPECT_FALSE(capture.UsesSharedMemory());
}

// An Xwayland under a Wayland compositor: a rootless one keeps no picture of its desktop, which
// is a lasting failure with what to do instead, however often it is asked; a rootful one holds
// the whole X desktop and copies exactly, as any other X display.
TEST(X11CaptureOnXwayland, TellsARootlessOneFromARootfulOne) {
    if (!test::SwaySession::Installed() || !test::XwaylandDisplay::Installed()) {
        GTEST_SKIP() << "sway or Xwayland is not installed (scripts/install-deps installs both)";
    }
    QImage background(kDesktopWidth, kDesktopHeight, QImage::Format_RGB32);
    background.fill(0xFF204060u);
    test::SwaySession session(background);
    ASSERT_TRUE(session.Started()) << session.Log();
    const std::string rootless =
        "this X display is a rootless Xwayland, which gives no picture of its desktop: run "
        "TavrixServer in the Wayland session itself (the desktop portal), or on an X session";
    const struct {
        bool rootless;
        Outcome::Kind grab;
        std::string reason;
    } cases[] = {
        {true, Outcome::Kind::FailedForGood, rootless},
        {false, Outcome::Kind::Done, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rootless ? "rootless" : "rootful");
        test::XwaylandDisplay xwayland(session, c.rootless);
        ASSERT_TRUE(xwayland.Started()) << xwayland.Log();
        const test::DisplayVariable variable(xwayland.Name());
        X11Capture capture;
        ASSERT_TRUE(capture.Open());
        int width = 0;
        int height = 0;
        EXPECT_TRUE(capture.Measure(width, height));
        for (const Rectangle& r : {Rectangle{0, 0, 64, 64}, Rectangle{10, 20, 30, 40}}) {
            SourceImage image;
            const Outcome grabbed = capture.Grab(r.x, r.y, r.width, r.height, image);
            EXPECT_EQ(grabbed.kind, c.grab);
            EXPECT_EQ(grabbed.reason, c.reason);
        }
        if (!c.rootless) {
            ASSERT_TRUE(
                test::PaintRoot(xwayland.Name(), 0, 0, width, height, test::AsymmetricPattern));
            EXPECT_EQ(WrongPixels(capture, {0, 0, width, height}), 0);
        }
    }
}

TEST(X11CaptureOpen, FailsWithoutADisplay) {
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous != nullptr ? previous : "";
    unsetenv("DISPLAY");
    X11Capture capture;
    EXPECT_FALSE(capture.Open());
    int width = 0;
    int height = 0;
    EXPECT_FALSE(capture.Measure(width, height));
    if (previous != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace tavrix::platform
