#include "wlroots_input.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <xkbcommon/xkbcommon.h>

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

    static std::string KeysymName(std::uint32_t keysym) {
        char name[64] = {};
        xkb_keysym_get_name(keysym, name, sizeof name);
        return name;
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

// A keysym the keymap lacks takes a spare key, the keymap uploaded anew before it goes; the keys
// held down stay held across the new keymap, so Shift still shifts.
TEST_F(WlrootsInputTest, AnyKeysymArrivesAndModifiersKeepWorking) {
    input.MovePointer(test::SwaySession::kWindowX + 10, test::SwaySession::kWindowY + 20);
    ASSERT_TRUE(Logged("enter")) << session.ClientOutput();
    const QString typed = QString::fromUtf8("é€ß Привет 你好");
    for (const char32_t codePoint : typed.toUcs4()) {
        // Latin-1 keysyms are the code points themselves; any other character is 0x01000000 on.
        const bool latin1 =
            (codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF);
        const std::uint32_t keysym = latin1 ? codePoint : 0x01000000u + codePoint;
        input.Keysym(keysym, true);
        input.Keysym(keysym, false);
        EXPECT_TRUE(Logged("sym: " + KeysymName(keysym) + " ")) << session.ClientOutput();
    }
    // Shift held while a new spare key comes, and after it.
    input.Key(VK_SHIFT, true);
    input.Keysym(0x1000448, true);
    input.Keysym(0x1000448, false);
    input.Key(static_cast<std::uint8_t>(VK_A + 2), true);
    input.Key(static_cast<std::uint8_t>(VK_A + 2), false);
    input.Key(VK_SHIFT, false);
    input.Key(static_cast<std::uint8_t>(VK_A + 3), true);
    input.Key(static_cast<std::uint8_t>(VK_A + 3), false);
    for (const std::string& logged :
         {"sym: " + KeysymName(0x1000448) + " ", std::string("sym: C "), std::string("sym: d ")}) {
        EXPECT_TRUE(Logged(logged)) << session.ClientOutput();
    }
}

// More keysyms than there are spare keys: the ones given longest ago make room, and a keysym
// that lost its key gets one again.
TEST_F(WlrootsInputTest, SpareKeysAreReusedOnceTheyRunOut) {
    input.MovePointer(test::SwaySession::kWindowX + 10, test::SwaySession::kWindowY + 20);
    ASSERT_TRUE(Logged("enter")) << session.ClientOutput();
    // CJK ideographs from U+4E00: far more than the keymap has spare keys.
    constexpr std::uint32_t kFirst = 0x1004E00;
    constexpr std::uint32_t kCount = 300;
    for (std::uint32_t keysym = kFirst; keysym < kFirst + kCount; ++keysym) {
        input.Keysym(keysym, true);
        input.Keysym(keysym, false);
    }
    input.Keysym(kFirst, true);
    input.Keysym(kFirst, false);
    ASSERT_TRUE(Logged("sym: " + KeysymName(kFirst + kCount - 1) + " ")) << session.ClientOutput();
    const std::string first = "sym: " + KeysymName(kFirst) + " ";
    ASSERT_TRUE(test::RunEventsUntil(
        [&] {
            const std::string output = session.ClientOutput();
            const auto once = output.find(first);
            return once != std::string::npos && output.find(first, once + 1) != std::string::npos;
        },
        kEventTimeoutMs));
    // Every one of them arrived as itself, in order.
    const std::string output = session.ClientOutput();
    std::size_t at = 0;
    for (std::uint32_t keysym = kFirst; keysym < kFirst + kCount; ++keysym) {
        at = output.find("sym: " + KeysymName(keysym) + " ", at);
        ASSERT_NE(at, std::string::npos) << KeysymName(keysym);
    }
}

TEST_F(WlrootsInputTest, WheelStepsArriveAsDiscreteAxisEvents) {
    input.MovePointer(test::SwaySession::kWindowX + 10, test::SwaySession::kWindowY + 20);
    ASSERT_TRUE(Logged("enter")) << session.ClientOutput();
    // Down three steps, then left two and up one at once: each axis as whole steps, ten units
    // of scroll each.
    input.Wheel(3, 0);
    input.Wheel(-1, -2);
    for (const char* logged :
         {"axis: 0 (vertical), discrete: 3", "axis: 0 (vertical), value: 30.0",
          "axis: 1 (horizontal), discrete: -2", "axis: 1 (horizontal), value: -20.0",
          "axis: 0 (vertical), discrete: -1", "axis: 0 (vertical), value: -10.0"}) {
        EXPECT_TRUE(Logged(logged)) << session.ClientOutput();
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
