// The real TavrixServer on a private X display driven by a protocol client written here: its
// mouse and key messages (and a fast session's wheel and keysym messages) must reach an
// application's window as real input, and its preview must show the desktop at the size of the
// view.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "event_loop.h"
#include "loopback.h"
#include "png_decode.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "unicode_keysym.h"
#include "virtual_keys.h"
#include "wire_protocol.h"
#include "x11_test_window.h"
#include "xvfb_display.h"

namespace tavrix::server {
namespace {

using test::PeerMessage;
using test::RawPeer;
using test::WindowInput;
using Kind = WindowInput::Kind;

constexpr int kDesktopWidth = 640;
constexpr int kDesktopHeight = 480;
constexpr int kWaitMs = 20000;
// Long enough for input that should not come to have come.
constexpr int kQuietMs = 300;

std::vector<std::uint8_t> MouseMessage(std::int32_t x, std::int32_t y, std::uint32_t buttons) {
    std::vector<std::uint8_t> payload(sizeof(MouseInput));
    WriteRecord(MouseInput{x, y, buttons}, payload.data());
    return test::MessageBytes(PTYPE_MOUSEINPUT, payload);
}

std::vector<std::uint8_t> KeyMessage(std::uint16_t virtualKey, std::uint16_t modifiers) {
    std::vector<std::uint8_t> payload(sizeof(KeyInput));
    WriteRecord(KeyInput{virtualKey, modifiers}, payload.data());
    return test::MessageBytes(PTYPE_KEYINPUT, payload);
}

std::vector<std::uint8_t> WheelMessage(std::int32_t x, std::int32_t y, std::int16_t vertical,
                                       std::int16_t horizontal) {
    std::vector<std::uint8_t> payload(sizeof(WheelInput));
    WriteRecord(WheelInput{x, y, vertical, horizontal}, payload.data());
    return test::MessageBytes(PTYPE_WHEELINPUT, payload);
}

std::vector<std::uint8_t> KeysymMessage(std::uint32_t keysym, std::uint8_t action) {
    std::vector<std::uint8_t> payload(sizeof(KeysymInput));
    WriteRecord(KeysymInput{keysym, action, {}}, payload.data());
    return test::MessageBytes(PTYPE_KEYSYMINPUT, payload);
}

// One event as a line of text, so that a sequence compares as a whole.
std::string Describe(const WindowInput& input) {
    switch (input.kind) {
        case Kind::ButtonDown:
            return "press " + std::to_string(input.button) + " at " + std::to_string(input.x) +
                   "," + std::to_string(input.y);
        case Kind::ButtonUp:
            return "release " + std::to_string(input.button) + " at " + std::to_string(input.x) +
                   "," + std::to_string(input.y);
        case Kind::KeyDown:
            return "key " + input.keysym + " down";
        case Kind::KeyUp:
            return "key " + input.keysym + " up";
    }
    return {};
}

std::vector<std::string> Describe(const std::vector<WindowInput>& inputs) {
    std::vector<std::string> lines;
    for (const WindowInput& input : inputs) {
        lines.push_back(Describe(input));
    }
    return lines;
}

using Lines = std::vector<std::string>;

class DesktopInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        port = test::WriteServerSettings(
            folder.Path(), "open sesame",
            [](ServerSettings& settings) { settings.frameInterval = 10; });
        ASSERT_TRUE(window.Ready());
        ASSERT_TRUE(server.Start(display.Name()));
    }

    void TearDown() override {
        if (!terminated) {
            EXPECT_TRUE(server.Terminate()) << server.Log();
        }
    }

    // Signs in, asking for a fast session with kFastSessionAsk; a grant that came is kept in
    // `grant`.
    RawPeer SignIn(std::uint16_t reserved = 0, SessionGrant* grant = nullptr) {
        RawPeer peer;
        EXPECT_TRUE(test::RunEventsUntil([&] { return peer.Connect(port); }, kWaitMs));
        EXPECT_TRUE(peer.Write(
            test::InitializationMessage("open sesame", ViewRequest{0, 0, 240, 268, 1, reserved})));
        PeerMessage reply;
        if (grant != nullptr) {
            EXPECT_TRUE(test::ReadMessage(peer, reply, kWaitMs));
            EXPECT_EQ(reply.type, PTYPE_SESSIONGRANT);
            if (reply.payload.size() == sizeof(SessionGrant)) {
                *grant = ReadRecord<SessionGrant>(reply.payload.data());
            }
        }
        EXPECT_TRUE(test::ReadMessage(peer, reply, kWaitMs));
        EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
        return peer;
    }

    // Sends the messages and returns the events the window gets from them, waiting for `count`.
    Lines Send(RawPeer& peer, const std::vector<std::vector<std::uint8_t>>& messages,
               std::size_t count) {
        for (const auto& message : messages) {
            EXPECT_TRUE(peer.Write(message));
        }
        Lines lines = Describe(window.WaitForInput(count, kWaitMs));
        const Lines more = Describe(window.InputWithin(kQuietMs));
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    }

    // Where the pointer is once it has come to (x, y), or where it stays.
    std::pair<int, int> PointerComesTo(int x, int y) {
        int atX = -1;
        int atY = -1;
        test::RunEventsUntil(
            [&] { return window.PointerPosition(atX, atY) && atX == x && atY == y; }, kWaitMs);
        return {atX, atY};
    }

    test::XvfbDisplay display{kDesktopWidth, kDesktopHeight};
    test::X11TestWindow window{display.Name(), 0, 0, kDesktopWidth, kDesktopHeight};
    test::TempFolder folder;
    test::ServerProgram server{folder.Path()};
    int port = 0;
    bool terminated = false;
};

TEST_F(DesktopInputTest, ThePointerGoesWhereTheMessagesSayAndButtonsFollowTheirBits) {
    RawPeer peer = SignIn();
    ASSERT_TRUE(peer.Write(MouseMessage(123, 45, 0)));
    EXPECT_EQ(PointerComesTo(123, 45), std::pair(123, 45));

    // 0 -> 1 -> 1 -> 0: one press and one release, each where its message put the pointer.
    EXPECT_EQ(Send(peer,
                   {MouseMessage(10, 20, 0), MouseMessage(30, 40, 1), MouseMessage(50, 60, 1),
                    MouseMessage(70, 80, 0)},
                   2),
              (Lines{"press 1 at 30,40", "release 1 at 70,80"}));
    // 0 -> 3 -> 0: left before right, both ways.
    EXPECT_EQ(Send(peer, {MouseMessage(5, 5, 3), MouseMessage(6, 6, 0)}, 4),
              (Lines{"press 1 at 5,5", "press 3 at 5,5", "release 1 at 6,6", "release 3 at 6,6"}));

    // x = -1 is dropped whole; x = the desktop's width is applied and kept on the screen.
    EXPECT_EQ(Send(peer, {MouseMessage(-1, 100, 1)}, 0), Lines{});
    EXPECT_EQ(PointerComesTo(6, 6), std::pair(6, 6));
    ASSERT_TRUE(peer.Write(MouseMessage(kDesktopWidth, 100, 0)));
    EXPECT_EQ(PointerComesTo(kDesktopWidth - 1, 100), std::pair(kDesktopWidth - 1, 100));

    // A client that leaves with a button down leaves none pressed.
    EXPECT_EQ(Send(peer, {MouseMessage(200, 150, 1)}, 1), Lines{"press 1 at 200,150"});
    peer.Close();
    EXPECT_EQ(Describe(window.WaitForInput(1, kWaitMs)), Lines{"release 1 at 200,150"});
}

TEST_F(DesktopInputTest, KeysArriveWithShiftAndControlInTheirOrder) {
    RawPeer peer = SignIn();
    EXPECT_EQ(Send(peer, {KeyMessage(VK_A, 0)}, 2), (Lines{"key a down", "key a up"}));
    EXPECT_EQ(Send(peer, {KeyMessage(VK_A, kShiftModifier)}, 4),
              (Lines{"key Shift_L down", "key A down", "key A up", "key Shift_L up"}));
    EXPECT_EQ(Send(peer, {KeyMessage(0x100 + VK_A, kShiftModifier | kControlModifier)}, 6),
              (Lines{"key Shift_L down", "key Control_L down", "key A down", "key A up",
                     "key Shift_L up", "key Control_L up"}));

    // The text an application reads from the keys.
    ASSERT_TRUE(peer.Write(KeyMessage(VK_A, 0)));
    ASSERT_TRUE(peer.Write(KeyMessage(VK_A, kShiftModifier)));
    std::string text;
    for (const WindowInput& input : window.WaitForInput(6, kWaitMs)) {
        text += input.kind == Kind::KeyDown ? input.text : "";
    }
    EXPECT_EQ(text, "aA");

    // Xvfb's layout has no F13; it is typed all the same, and again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Send(peer, {KeyMessage(VK_F1 + 12, 0)}, 2),
                  (Lines{"key F13 down", "key F13 up"}));
    }
    // A code that names no key gives nothing.
    EXPECT_EQ(Send(peer, {KeyMessage(0xFF, 0)}, 0), Lines{});

    // The keycode borrowed for F13 is given back when the program ends.
    EXPECT_NE(window.KeycodeOf("F13"), 0);
    terminated = true;
    ASSERT_TRUE(server.Terminate()) << server.Log();
    EXPECT_EQ(window.KeycodeOf("F13"), 0);
}

// The X desktop takes input, so the grant names the wheel and keysyms; each wheel step is one
// click of X's button 4 (up), 5 (down), 6 (left) or 7 (right) where the pointer was put.
TEST_F(DesktopInputTest, WheelStepsArriveAsButtonsFourToSeven) {
    SessionGrant grant{};
    RawPeer peer = SignIn(kFastSessionAsk, &grant);
    constexpr std::uint16_t kInput = kGrantWheel | kGrantKeysyms | kGrantPreviewSize;
    EXPECT_EQ(grant.features & kInput, kInput);
    EXPECT_EQ(Send(peer, {WheelMessage(100, 50, 2, 0)}, 4),
              (Lines{"press 5 at 100,50", "release 5 at 100,50", "press 5 at 100,50",
                     "release 5 at 100,50"}));
    EXPECT_EQ(Send(peer, {WheelMessage(30, 40, -1, 1)}, 4),
              (Lines{"press 4 at 30,40", "release 4 at 30,40", "press 7 at 30,40",
                     "release 7 at 30,40"}));
    EXPECT_EQ(Send(peer, {WheelMessage(7, 8, 0, -1)}, 2),
              (Lines{"press 6 at 7,8", "release 6 at 7,8"}));
    // Outside the desktop: nothing at all.
    EXPECT_EQ(Send(peer, {WheelMessage(kDesktopWidth + 1, 8, 1, 1)}, 0), Lines{});
}

// Characters beyond a US keyboard's, sent as keysyms, arrive as those keysyms; a keysym held
// when the client leaves is released.
TEST_F(DesktopInputTest, KeysymsArriveAsTheCharactersSent) {
    SessionGrant grant{};
    RawPeer peer = SignIn(kFastSessionAsk, &grant);
    std::vector<std::vector<std::uint8_t>> messages;
    Lines expected;
    for (const char32_t character :
         std::u32string(U"\u00e9\u20ac\u00df \u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d")) {
        const std::uint32_t keysym = KeysymOfCodePoint(character);
        messages.push_back(KeysymMessage(keysym, kKeysymPressAndRelease));
        const std::string name = test::KeysymName(keysym);
        ASSERT_FALSE(name.empty());
        expected.push_back("key " + name + " down");
        expected.push_back("key " + name + " up");
    }
    EXPECT_EQ(Send(peer, messages, expected.size()), expected);

    EXPECT_EQ(Send(peer, {KeysymMessage(KeysymOfCodePoint(U'\u00e9'), kKeysymPress)}, 1),
              Lines{"key eacute down"});
    peer.Close();
    EXPECT_EQ(Describe(window.WaitForInput(1, kWaitMs)), Lines{"key eacute up"});
}

// One key message per virtual key, and the events each should give: its keysym down, then up.
struct KeyRun {
    std::vector<std::vector<std::uint8_t>> messages;
    Lines events;
};

KeyRun TypeKeys(const std::vector<std::pair<int, std::string>>& keys) {
    KeyRun run;
    for (const auto& [virtualKey, keysym] : keys) {
        run.messages.push_back(KeyMessage(static_cast<std::uint16_t>(virtualKey), 0));
        run.events.push_back("key " + keysym + " down");
        run.events.push_back("key " + keysym + " up");
    }
    return run;
}

// The keypad's digit keys type KP_0 .. KP_9 only with Num Lock: without it they are KP_Insert,
// KP_End and so on. The digits still arrive as keypad digits either way, and the keycodes
// borrowed for them are given back when the program ends.
TEST_F(DesktopInputTest, KeypadDigitsArriveAsKeypadDigitsWithNumLockOffOrOn) {
    const std::vector<unsigned long> mapping = window.KeyboardMapping();
    std::vector<std::pair<int, std::string>> digits;
    for (int digit = 0; digit < 10; ++digit) {
        digits.emplace_back(VK_NUMPAD0 + digit, "KP_" + std::to_string(digit));
    }
    const KeyRun run = TypeKeys(digits);
    RawPeer peer = SignIn();
    for (const bool numLock : {false, true}) {
        SCOPED_TRACE(numLock ? "Num Lock on" : "Num Lock off");
        ASSERT_TRUE(window.SetNumLock(numLock));
        EXPECT_EQ(Send(peer, run.messages, run.events.size()), run.events);
    }
    terminated = true;
    ASSERT_TRUE(server.Terminate()) << server.Log();
    EXPECT_EQ(window.KeyboardMapping(), mapping);
}

// A French layout puts the digits on the shifted level of their keys (unshifted they type "&",
// "é" and so on) and swaps a and q. Digits still arrive as digits, letters where the layout has
// them, and the layout is as it was when the program ends.
TEST_F(DesktopInputTest, DigitsArriveAsDigitsOnALayoutThatShiftsThem) {
    ASSERT_TRUE(display.SetKeyboardLayout("fr"));
    const std::vector<unsigned long> mapping = window.KeyboardMapping();
    std::vector<std::pair<int, std::string>> keys;
    for (int digit = 0; digit < 10; ++digit) {
        keys.emplace_back(VK_0 + digit, std::to_string(digit));
    }
    keys.emplace_back(VK_A, "a");
    keys.emplace_back(VK_A + ('q' - 'a'), "q");
    const KeyRun run = TypeKeys(keys);
    RawPeer peer = SignIn();
    EXPECT_EQ(Send(peer, run.messages, run.events.size()), run.events);

    // The text an application reads from them.
    for (const auto& message : run.messages) {
        ASSERT_TRUE(peer.Write(message));
    }
    std::string text;
    for (const WindowInput& input : window.WaitForInput(run.events.size(), kWaitMs)) {
        text += input.kind == Kind::KeyDown ? input.text : "";
    }
    EXPECT_EQ(text, "0123456789aq");

    terminated = true;
    ASSERT_TRUE(server.Terminate()) << server.Log();
    EXPECT_EQ(window.KeyboardMapping(), mapping);
}

TEST_F(DesktopInputTest, ThePreviewShowsTheDesktopAtTheViewSize) {
    RawPeer peer = SignIn();
    // The first block shows that the frame step has taken the view.
    PeerMessage message;
    ASSERT_TRUE(test::ReadMessage(peer, message, kWaitMs));
    ASSERT_EQ(message.type, PTYPE_BLOCKUPDATE);
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, {9, 9, 9, 9, 9})));
    do {
        ASSERT_TRUE(test::ReadMessage(peer, message, kWaitMs));
    } while (message.type == PTYPE_BLOCKUPDATE);
    ASSERT_EQ(message.type, PTYPE_SCREENPREVIEW);
    ASSERT_GE(message.payload.size(), sizeof(PreviewHeader));
    const auto header = ReadRecord<PreviewHeader>(message.payload.data());
    ASSERT_EQ(header.imageLength, message.payload.size() - sizeof(PreviewHeader));
    test::RgbImage image;
    ASSERT_TRUE(test::DecodeRgbPng(message.payload.data() + sizeof(PreviewHeader),
                                   header.imageLength, image));
    EXPECT_EQ(image.width, 240);
    EXPECT_EQ(image.height, 268);
}

// The terminal that started the server closes (SIGHUP), or a quit comes from the keyboard
// (SIGQUIT): the program ends as Exit does, gives back the keycode it borrowed for F13 and saves
// its settings.
TEST_F(DesktopInputTest, HangUpAndQuitEndTheProgramAsExitDoes) {
    terminated = true;
    const std::filesystem::path settingsFile = folder.Path() / "svconfig.cfg";
    for (const int signal : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        if (!server.Running()) {
            ASSERT_TRUE(server.Start(display.Name()));
        }
        RawPeer peer = SignIn();
        EXPECT_EQ(Send(peer, {KeyMessage(VK_F1 + 12, 0)}, 2),
                  (Lines{"key F13 down", "key F13 up"}));
        EXPECT_NE(window.KeycodeOf("F13"), 0);
        std::filesystem::remove(settingsFile);
        ASSERT_TRUE(server.EndWith(signal)) << server.Log();
        EXPECT_EQ(window.KeycodeOf("F13"), 0);
        ASSERT_TRUE(std::filesystem::exists(settingsFile));
        ServerSettings settings{};
        LoadServerSettings(folder.Path(), settings);
        EXPECT_EQ(std::string(settings.password), "open sesame");
    }
}

}  // namespace
}  // namespace tavrix::server
