// The order of the calls that mouse and key messages turn into, recorded without a display.
#include "input_injection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_session.h"
#include "client_connection.h"
#include "desktop_requests.h"
#include "memory_capture.h"
#include "recording_channel.h"

namespace tavrix::server {
namespace {

using platform::PointerButton;

// Every call as one line of text, so that a sequence compares as a whole.
class RecordingInjector : public platform::InputInjector {
public:
    void MovePointer(int x, int y) override {
        calls.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void Button(PointerButton button, bool pressed) override {
        calls.push_back(std::string(button == PointerButton::Left ? "left" : "right") +
                        (pressed ? " down" : " up"));
    }
    void Key(std::uint8_t virtualKey, bool pressed) override {
        calls.push_back("key " + std::to_string(virtualKey) + (pressed ? " down" : " up"));
    }
    void Wheel(int vertical, int horizontal) override {
        calls.push_back("wheel " + std::to_string(vertical) + " " + std::to_string(horizontal));
    }
    void Keysym(std::uint32_t keysym, bool pressed) override {
        calls.push_back("keysym " + std::to_string(keysym) + (pressed ? " down" : " up"));
    }

    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class InputInjectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(capture.RebuildCapture()); }

    // The calls that a run of mouse messages makes.
    Calls Mouse(const std::vector<MouseInput>& messages) {
        injector.calls.clear();
        for (const MouseInput& message : messages) {
            input.InjectMouse(message);
        }
        return injector.calls;
    }

    RecordingInjector injector;
    ServerSettings settings{};
    platform::MemoryCapture desktop{800, 600};
    CaptureSession capture{settings, &desktop};
    DesktopInput input{&injector, capture};
    StatusReport status;
    DesktopRequests requests{status, capture, &input};
};

TEST_F(InputInjectionTest, ButtonsFollowTheChangeOfTheirBits) {
    struct Case {
        const char* what;
        std::vector<MouseInput> messages;
        Calls calls;
    };
    const Case cases[] = {
        {"0 1 1 0: one press, one release",
         {{1, 2, 0}, {3, 4, 1}, {5, 6, 1}, {7, 8, 0}},
         {"move 1 2", "move 3 4", "left down", "move 5 6", "move 7 8", "left up"}},
        {"0 3 0: left before right both ways",
         {{1, 1, 0}, {2, 2, 3}, {3, 3, 0}},
         {"move 1 1", "move 2 2", "left down", "right down", "move 3 3", "left up", "right up"}},
        {"x = -1 is dropped; the next compares with the last applied",
         {{10, 10, 1}, {-1, 10, 0}, {20, 20, 1}, {30, 30, 0}},
         {"move 10 10", "left down", "move 20 20", "move 30 30", "left up"}},
        {"y = -1 is dropped too", {{5, -1, 2}}, {}},
        {"one past the last pixel is applied; two past are not",
         {{800, 600, 0}, {801, 0, 1}, {0, 601, 1}},
         {"move 800 600"}},
        {"bits above the two buttons change nothing",
         {{1, 1, 0xFC}, {2, 2, 0}},
         {"move 1 1", "move 2 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        input.ForgetLastMouseState();
        EXPECT_EQ(Mouse(c.messages), c.calls);
        input.ReleaseHeldButtons();
    }
}

TEST_F(InputInjectionTest, LastMouseStateKeepsTheLastAppliedMessageWhole) {
    Mouse({{40, 50, 0x101}, {-5, 7, 0}});
    EXPECT_EQ(input.LastMouse().x, 40);
    EXPECT_EQ(input.LastMouse().y, 50);
    EXPECT_EQ(input.LastMouse().buttons, 0x101u);
}

TEST_F(InputInjectionTest, KeysAreWrappedInShiftAndControlAlwaysReleased) {
    struct Case {
        KeyInput input;
        Calls calls;
    };
    const Case cases[] = {
        {{65, 3},
         {"key 16 down", "key 17 down", "key 65 down", "key 65 up", "key 16 up", "key 17 up"}},
        {{65, 0}, {"key 65 down", "key 65 up", "key 16 up", "key 17 up"}},
        {{65, 1}, {"key 16 down", "key 65 down", "key 65 up", "key 16 up", "key 17 up"}},
        {{0x141, 0x302}, {"key 17 down", "key 65 down", "key 65 up", "key 16 up", "key 17 up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.virtualKey << " " << c.input.modifiers);
        injector.calls.clear();
        input.InjectKey(c.input);
        EXPECT_EQ(injector.calls, c.calls);
    }
}

// The wheel moves the pointer under the mouse's checks and turns by at most kMaxWheelSteps a
// message, each axis on its own.
TEST_F(InputInjectionTest, TheWheelTurnsWhereThePointerIsClampedPerAxis) {
    struct Case {
        const char* what;
        WheelInput input;
        Calls calls;
    };
    const Case cases[] = {
        {"down and left", {10, 20, 3, -2}, {"move 10 20", "wheel 3 -2"}},
        {"no steps still move", {1, 2, 0, 0}, {"move 1 2", "wheel 0 0"}},
        {"one past the last pixel", {800, 600, -1, 0}, {"move 800 600", "wheel -1 0"}},
        {"the bound itself", {5, 5, 50, -50}, {"move 5 5", "wheel 50 -50"}},
        {"beyond it, either way", {5, 5, -51, 32767}, {"move 5 5", "wheel -50 50"}},
        {"the extremes", {5, 5, -32768, -32768}, {"move 5 5", "wheel -50 -50"}},
        {"outside: ignored whole", {801, 0, 1, 1}, {}},
        {"negative: ignored whole", {0, -1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        injector.calls.clear();
        input.InjectWheel(c.input);
        EXPECT_EQ(injector.calls, c.calls);
    }
    // The buttons' state is the mouse messages' alone.
    Mouse({{1, 1, 1}});
    input.InjectWheel({2, 2, 1, 0});
    EXPECT_EQ(Mouse({{3, 3, 0}}), (Calls{"move 3 3", "left up"}));
}

KeysymInput Keysym(std::uint32_t keysym, std::uint8_t action) {
    return KeysymInput{keysym, action, {0, 0, 0}};
}

// Runs of keysym messages, each from nothing held, and what the end of the connection releases
// after them.
TEST_F(InputInjectionTest, KeysymsArePressedReleasedOrTypedAndHeldOnesReleasedAtTheEnd) {
    struct Case {
        const char* what;
        std::vector<KeysymInput> messages;
        Calls calls;
        Calls atTheEnd;
    };
    const Case cases[] = {
        {"typed", {Keysym(0xE9, 3)}, {"keysym 233 down", "keysym 233 up"}, {}},
        {"pressed, then released",
         {Keysym(0x61, 1), Keysym(0x61, 2)},
         {"keysym 97 down", "keysym 97 up"},
         {}},
        {"pressed and left down",
         {Keysym(0x61, 1), Keysym(0x1004F60, 1)},
         {"keysym 97 down", "keysym 16797536 down"},
         {"keysym 97 up", "keysym 16797536 up"}},
        {"a repeat is held once",
         {Keysym(0x61, 1), Keysym(0x61, 1)},
         {"keysym 97 down", "keysym 97 down"},
         {"keysym 97 up"}},
        {"typing a held key releases it",
         {Keysym(0x61, 1), Keysym(0x61, 3)},
         {"keysym 97 down", "keysym 97 down", "keysym 97 up"},
         {}},
        {"a release of what was not pressed", {Keysym(0x61, 2)}, {}, {}},
        {"the last Unicode keysym",
         {Keysym(0x0110FFFF, 3)},
         {"keysym 17891327 down", "keysym 17891327 up"},
         {}},
        {"keysym 0, above Unicode's, other actions",
         {Keysym(0, 3), Keysym(0x01110000, 1), Keysym(0xFFFFFFFF, 3), Keysym(0x61, 0),
          Keysym(0x61, 4), Keysym(0x61, 255)},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        injector.calls.clear();
        for (const KeysymInput& message : c.messages) {
            input.InjectKeysym(message);
        }
        EXPECT_EQ(injector.calls, c.calls);
        injector.calls.clear();
        requests.OnConnectionEnd();
        EXPECT_EQ(injector.calls, c.atTheEnd);
    }
}

// However many keys a client presses, the end of its connection releases every one it held.
TEST_F(InputInjectionTest, HeldKeysymsAreBounded) {
    Calls pressed;
    Calls released;
    for (std::uint32_t keysym = 0x1000100; keysym < 0x1000100 + kMaxHeldKeysyms; ++keysym) {
        pressed.push_back("keysym " + std::to_string(keysym) + " down");
        released.push_back("keysym " + std::to_string(keysym) + " up");
        input.InjectKeysym(Keysym(keysym, 1));
    }
    input.InjectKeysym(Keysym(0x61, 1));
    input.InjectKeysym(Keysym(0x61, 2));
    EXPECT_EQ(injector.calls, pressed);
    injector.calls.clear();
    requests.OnConnectionEnd();
    EXPECT_EQ(injector.calls, released);
}

// A client that vanished with buttons down leaves none pressed; the mouse state stays until the
// next sign-in resets it without injecting anything.
TEST_F(InputInjectionTest, TheEndOfAConnectionReleasesHeldButtonsAndSignInResets) {
    Mouse({{10, 20, 3}});
    injector.calls.clear();
    requests.OnConnectionEnd();
    EXPECT_EQ(injector.calls, (Calls{"left up", "right up"}));
    EXPECT_EQ(input.LastMouse().buttons, 3u);

    injector.calls.clear();
    requests.OnConnectionEnd();
    RecordingChannel channel;
    requests.OnSignIn(0, channel);
    EXPECT_EQ(injector.calls, Calls{});
    EXPECT_EQ(input.LastMouse().x, 0);
    EXPECT_EQ(input.LastMouse().y, 0);
    EXPECT_EQ(input.LastMouse().buttons, 0u);
    // Buttons 0 after the reset inject no release.
    EXPECT_EQ(Mouse({{1, 1, 0}}), Calls{"move 1 1"});
}

}  // namespace
}  // namespace tavrix::server
