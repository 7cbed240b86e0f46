// TavrixMobile and TavrixServer together, as a user meets them: the view shows the server's
// desktop exactly and follows its changes, scrolling and the preview move it where the client's
// rules say, clicks, keys, the wheel and characters of any layout in it reach an application on
// the desktop, clipboard text crosses both ways, and a wrong password is told to the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "both_programs_fixture.h"
#include "clipboard_tool.h"
#include "x11_test_window.h"

namespace tavrix::e2e {
namespace {

using Lines = std::vector<std::string>;

// Where a tap in the preview puts the view's corner, by the client's rule: the tap within the
// preview's place (beside it, at its nearest edge) scaled up in single precision, then kept on
// the desktop.
int JumpTarget(int tap, int placeOffset, int placeSide, int viewportSide, int desktopSide) {
    const float scale = static_cast<float>(desktopSide) / static_cast<float>(placeSide);
    const int inPlace = std::clamp(tap - placeOffset, 0, placeSide);
    const int target = static_cast<int>(scale * static_cast<float>(inPlace));
    return std::clamp(target, 0, desktopSide - viewportSide);
}

// One event of the desktop's window as a line of text, so that a sequence compares as a whole.
std::string Describe(const test::WindowInput& input) {
    using Kind = test::WindowInput::Kind;
    const std::string at = " at " + std::to_string(input.x) + "," + std::to_string(input.y);
    switch (input.kind) {
        case Kind::ButtonDown:
            return "press " + std::to_string(input.button) + at;
        case Kind::ButtonUp:
            return "release " + std::to_string(input.button) + at;
        case Kind::KeyDown:
            return "key " + input.keysym + " down";
        case Kind::KeyUp:
            return "key " + input.keysym + " up";
    }
    return {};
}

// Waits for `count` events of the window, then a moment longer for any that should not come.
Lines InputOf(test::X11TestWindow& window, std::size_t count) {
    constexpr int kQuietMs = 300;
    std::vector<test::WindowInput> inputs = window.WaitForInput(count, kWaitMs);
    const std::vector<test::WindowInput> more = window.InputWithin(kQuietMs);
    inputs.insert(inputs.end(), more.begin(), more.end());
    Lines lines;
    for (const test::WindowInput& input : inputs) {
        lines.push_back(Describe(input));
    }
    return lines;
}

TEST_F(BothProgramsTest, TheViewShowsTheDesktopExactlyAndFollowsItsChanges) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(kPassword));
    // Return connects at once: the dialog came filled in with the server's port and password.
    ASSERT_NO_FATAL_FAILURE(OpenView());
    ASSERT_TRUE(ViewShows(DesktopAt(0, 0), "the desktop's top-left corner"));

    // A window opens across two blocks of the view.
    ASSERT_NO_FATAL_FAILURE(PaintDesktop(
        80, 40, 60, 40, [](int x, int y) { return DesktopPattern(x, y) ^ 0x808080u; }));
    EXPECT_TRUE(ViewShows(DesktopAt(0, 0), "the changed desktop"));
    // A change at the view's bottom edge shows too; one far outside the view leaves it as it is.
    ASSERT_NO_FATAL_FAILURE(PaintDesktop(600, 400, 50, 50, [](int, int) { return 0xFF0000u; }));
    ASSERT_NO_FATAL_FAILURE(
        PaintDesktop(0, kViewHeight - 10, 30, 10, [](int, int) { return 0x00FF00u; }));
    EXPECT_TRUE(ViewShows(DesktopAt(0, 0), "the change at its bottom edge"));
}

// The server listens on IPv6 as on IPv4: a handheld given the IPv6 loopback address signs in
// and is shown the desktop.
TEST_F(BothProgramsTest, AHandheldSignsInOverIpv6) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(kPassword, "[::1]"));
    ASSERT_NO_FATAL_FAILURE(OpenView());
    EXPECT_TRUE(ViewShows(DesktopAt(0, 0), "the desktop's top-left corner"));
}

TEST_F(BothProgramsTest, ScrollsAndPreviewTapsPutTheViewWhereTheClientSays) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(kPassword));
    ASSERT_NO_FATAL_FAILURE(OpenView());
    ASSERT_TRUE(ViewShows(DesktopAt(0, 0), "the desktop's top-left corner"));

    // Alt + arrow, one at a time: each step of 8 pixels shows before the next key.
    struct Scroll {
        const char* arrow;
        int x, y;
    };
    for (const Scroll& scroll :
         {Scroll{"Right", 8, 0}, Scroll{"Down", 8, 8}, Scroll{"Right", 16, 8}, Scroll{"Up", 16, 0},
          Scroll{"Left", 8, 0}}) {
        demo::PressInView(*handheld, {"Alt_L", scroll.arrow});
        ASSERT_TRUE(ViewShows(DesktopAt(scroll.x, scroll.y),
                              "the desktop at (" + std::to_string(scroll.x) + ", " +
                                  std::to_string(scroll.y) + ") after Alt + " + scroll.arrow));
    }

    // A tap in the preview: the middle, the far corner (kept on the desktop) and back home; the
    // last two lie beside the preview, which keeps the desktop's aspect.
    const client::PreviewPlace place = PreviewPlace();
    struct Tap {
        int x, y;
    };
    for (const Tap& tap : {Tap{100, 60}, Tap{kViewWidth - 1, kViewHeight - 1}, Tap{0, 0}}) {
        const std::string where = "(" + std::to_string(tap.x) + ", " + std::to_string(tap.y) + ")";
        ASSERT_TRUE(OpenPreview()) << "before the tap at " << where;
        handheld->Click(view.x + tap.x, view.y + tap.y);
        const int x = JumpTarget(tap.x, place.x, place.width, kViewWidth, kDesktopWidth);
        const int y = JumpTarget(tap.y, place.y, place.height, kViewHeight, kDesktopHeight);
        ASSERT_TRUE(ViewShows(DesktopAt(x, y), "the desktop at (" + std::to_string(x) + ", " +
                                                   std::to_string(y) + ") after a tap at " +
                                                   where));
    }
}

TEST_F(BothProgramsTest, ClicksAndKeysInTheViewReachAWindowOnTheDesktop) {
    constexpr int kWindowX = 100;
    constexpr int kWindowY = 60;
    test::X11TestWindow window(desktopDisplay.Name(), kWindowX, kWindowY, 400, 300);
    ASSERT_TRUE(window.Ready());
    ASSERT_NO_FATAL_FAILURE(StartBoth(kPassword));
    ASSERT_NO_FATAL_FAILURE(OpenView());
    ASSERT_TRUE(ViewShows(DesktopAt(0, 0), "the desktop's top-left corner"));

    // The view is at the desktop's corner: a click lands at the same place on the desktop.
    for (const auto& [x, y] : {std::pair{150, 100}, std::pair{kViewWidth - 1, kViewHeight - 1}}) {
        handheld->Click(view.x + x, view.y + y);
        const std::string at =
            " at " + std::to_string(x - kWindowX) + "," + std::to_string(y - kWindowY);
        EXPECT_EQ(InputOf(window, 2), (Lines{"press 1" + at, "release 1" + at}));
    }

    struct Keys {
        std::vector<std::string> chord;
        Lines arrived;
    };
    const std::vector<Keys> keys = {
        {{"a"}, {"key a down", "key a up"}},
        {{"Shift_L", "q"}, {"key Shift_L down", "key Q down", "key Q up", "key Shift_L up"}},
        {{"Control_L", "c"}, {"key Control_L down", "key c down", "key c up", "key Control_L up"}},
        // Without Alt, Return is a key like the others; Escape does not end the view.
        {{"Return"}, {"key Return down", "key Return up"}},
        {{"Escape"}, {"key Escape down", "key Escape up"}},
    };
    for (const Keys& key : keys) {
        demo::PressInView(*handheld, key.chord);
        EXPECT_EQ(InputOf(window, key.arrived.size()), key.arrived) << key.chord.back();
    }
    EXPECT_TRUE(ViewShows(DesktopAt(0, 0), "the desktop after the keys"));
}

// The handheld's wheel turns the desktop's under the pointer, and characters of the handheld's
// French layout that a US key would not type (é, and AltGr's @) reach the desktop as
// themselves.
TEST_F(BothProgramsTest, TheWheelAndCharactersOfAnyLayoutReachAWindowOnTheDesktop) {
    constexpr int kWindowX = 100;
    constexpr int kWindowY = 60;
    test::X11TestWindow window(desktopDisplay.Name(), kWindowX, kWindowY, 400, 300);
    ASSERT_TRUE(window.Ready());
    ASSERT_TRUE(handheldDisplay.SetKeyboardLayout("fr"));
    ASSERT_NO_FATAL_FAILURE(StartBoth(kPassword));
    ASSERT_NO_FATAL_FAILURE(OpenView());
    ASSERT_TRUE(ViewShows(DesktopAt(0, 0), "the desktop's top-left corner"));

    for (const unsigned int button : {4U, 5U, 6U, 7U}) {
        handheld->Click(view.x + 150, view.y + 100, button);
        const std::string at =
            " at " + std::to_string(150 - kWindowX) + "," + std::to_string(100 - kWindowY);
        const std::string number = std::to_string(button);
        EXPECT_EQ(InputOf(window, 2), (Lines{"press " + number + at, "release " + number + at}));
    }

    demo::PressInView(*handheld, {"eacute"});
    EXPECT_EQ(InputOf(window, 2), (Lines{"key eacute down", "key eacute up"}));
    demo::PressInView(*handheld, {"ISO_Level3_Shift", "agrave"});
    EXPECT_EQ(InputOf(window, 2), (Lines{"key at down", "key at up"}));
}

// Text copied on the desktop becomes the handheld's clipboard and selection; text copied on the
// handheld while signed in becomes the desktop's clipboard and primary selection.
TEST_F(BothProgramsTest, ClipboardTextCrossesBothWays) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(kPassword));
    ASSERT_NO_FATAL_FAILURE(OpenView());
    ASSERT_TRUE(ViewShows(DesktopAt(0, 0), "the desktop's top-left corner"));
    const auto copy = [](const test::XvfbDisplay& display, const std::string& text) {
        return test::CopyWith("xclip", {"-display", display.Name(), "-selection", "clipboard"},
                              text);
    };
    const auto holds = [](const test::XvfbDisplay& display, const char* selection,
                          const std::string& text) {
        return test::RunEventsUntil(
            [&] {
                return test::PasteWith("xclip", {"-display", display.Name(), "-selection",
                                                 selection, "-o"}) == text;
            },
            kWaitMs);
    };

    const std::string desktopText = "Grüße vom Desktop, 你好\n";
    ASSERT_TRUE(copy(desktopDisplay, desktopText));
    EXPECT_TRUE(holds(handheldDisplay, "clipboard", desktopText));
    EXPECT_TRUE(holds(handheldDisplay, "primary", desktopText));

    const std::string handheldText = "Привет from the handheld";
    ASSERT_TRUE(copy(handheldDisplay, handheldText));
    EXPECT_TRUE(holds(desktopDisplay, "clipboard", handheldText));
    EXPECT_TRUE(holds(desktopDisplay, "primary", handheldText));
}

// The notice's message box is not looked for: the view's window goes away at the same time, and
// a window that vanishes while XSession lists the windows ends this process with an X error.
// The notice comes in a box over the connect dialog; once it is dismissed, the dialog is
// there to try again.
TEST_F(BothProgramsTest, AWrongPasswordIsToldToTheUser) {
    ASSERT_NO_FATAL_FAILURE(StartBoth("not the password"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_TRUE(test::RunEventsUntil(
        [&] { return client.Log().find("TavrixMobile: Invalid password.\n") != std::string::npos; },
        kWaitMs));
    const auto clientWindows = [&] { return handheld->WindowsTitled("Tavrix Mobile"); };
    ASSERT_TRUE(test::RunEventsUntil([&] { return clientWindows().size() == 2; }, kWaitMs))
        << clientWindows().size() << " windows: the connect dialog and the notice expected";
    const demo::WindowArea box = clientWindows().back();
    handheld->Focus(box);
    handheld->PressChord({"Return"});
    ASSERT_TRUE(test::RunEventsUntil([&] { return clientWindows().size() == 1; }, kWaitMs));
    EXPECT_TRUE(demo::WaitForConnectDialog(*handheld, kWaitMs).has_value());
}

}  // namespace
}  // namespace tavrix::e2e
