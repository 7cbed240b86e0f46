#include "wlroots_input.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <string>

#include "event_loop.h"
#include "scoped_variable.h"
#include "sway_session.h"
#include "virtual_keys.h"
#include "wlroots_loss.h"

namespace tavrix::platform {
namespace {

constexpr int kDesktopWidth = 400;
constexpr int kDesktopHeight = 300;
// Seconds, not frames: a shared machine may be slow to start a client and hand it events.
constexpr int kEventTimeoutMs = 20000;

// A headless sway with an event logger's window floating on it, and the server's input
// connected to it.
class WlrootsInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::SwaySession::Installed()) {
            GTEST_SKIP() << "sway is not installed (scripts/install-deps installs it), so there "
                            "is no wlroots compositor to drive";
        }
        ASSERT_TRUE(session.Started()) << session.Log();
        waylandDisplay =
            std::make_unique<test::ScopedVariable>("WAYLAND_DISPLAY", session.Socket());
        // wev writes to a pipe: line buffering hands each event over as it is logged.
        ASSERT_TRUE(session.Launch("stdbuf", {"-oL", "wev"}));
        ASSERT_TRUE(session.AwaitWindow("wev")) << session.Log();
        ASSERT_EQ(input.Open().reason, "");
    }

    // Waits until the logger has logged the text.
    bool Logged(const std::string& text) {
        return test::RunEventsUntil(
            [&] { return session.ClientOutput().find(text) != std::string::npos; },
            kEventTimeoutMs);
    }

    static QImage Grey() {
        QImage picture(kDesktopWidth, kDesktopHeight, QImage::Format_RGB32);
        picture.fill(0xFF808080u);
        return picture;
    }

    test::SwaySession session{Grey()};
    std::unique_ptr<test::ScopedVariable> waylandDisplay;
    WlrootsLoss loss;
    WlrootsInput input{loss};
};

TEST_F(WlrootsInputTest, ClicksAndKeysReachTheWindowUnderThePointer) {
    input.MovePointer(test::SwaySession::kWindowX + 10, test::SwaySession::kWindowY + 20);
    ASSERT_TRUE(Logged("enter")) << session.ClientOutput();
    for (const auto button : {PointerButton::Left, PointerButton::Right}) {
        input.Button(button, true);
        input.Button(button, false);
    }
    EXPECT_TRUE(Logged("(left), state: 1 (pressed)")) << session.ClientOutput();
    EXPECT_TRUE(Logged("(right), state: 0 (released)")) << session.ClientOutput();

    // A letter, a capital through the shift key, and a key few keyboards have.
    const struct {
        std::uint8_t virtualKey;
        bool shifted;
        const char* logged;
    } keys[] = {
        {VK_A, false, "sym: a "},
        {static_cast<std::uint8_t>(VK_A + 1), true, "sym: B "},
        {static_cast<std::uint8_t>(VK_0 + 2), true, "sym: at "},
        {VK_F24, false, "sym: F24 "},
    };
    for (const auto& key : keys) {
        if (key.shifted) {
            input.Key(VK_SHIFT, true);
        }
        input.Key(key.virtualKey, true);
        input.Key(key.virtualKey, false);
        if (key.shifted) {
            input.Key(VK_SHIFT, false);
        }
        EXPECT_TRUE(Logged(key.logged)) << session.ClientOutput();
    }
}

TEST(WlrootsInputWithoutACompositorTest, SaysWhyItCannotDrive) {
    const test::ScopedVariable variable("WAYLAND_DISPLAY", "/nonexistent/wayland-9");
    WlrootsLoss loss;
    WlrootsInput input(loss);
    EXPECT_EQ(input.Open().reason, "cannot connect to the Wayland display /nonexistent/wayland-9");
    // Input without a compositor goes nowhere.
    input.MovePointer(1, 1);
    input.Button(PointerButton::Left, true);
    input.Key(VK_A, true);
}

}  // namespace
}  // namespace tavrix::platform
