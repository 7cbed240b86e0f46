// Keys through the real view against a fake server: the direction pad's scroll steps, the action
// button's preview request and the keys forwarded in each frame tick.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "remote_frame.h"
#include "view_input_fixture.h"
#include "virtual_keys.h"

namespace tavrix::client::test {
namespace {

using KeyList = std::vector<std::pair<int, int>>;  // virtual key, modifiers

KeyList KeysOf(const std::vector<WireMessage>& messages) {
    KeyList keys;
    for (const WireMessage& message : messages) {
        const KeyInput key = KeyInputOf(message);
        keys.emplace_back(key.virtualKey, key.modifiers);
    }
    return keys;
}

class KeyInputTest : public ViewInputTest {};

TEST_F(KeyInputTest, DirectionPadScrollsByEightAndStopsAtTheEdges) {
    OpenView(1024, 768);
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::vector<int> arrows;  // pressed with the direction pad's VK_F21 after them
        std::int32_t newX, newY;  // equal to x, y: the view stays and nothing is sent
    };
    const Case cases[] = {
        {"left from 4", 4, 0, {Qt::Key_Left}, 0, 0},
        {"left from 8", 8, 0, {Qt::Key_Left}, 0, 0},
        {"left at 0", 0, 0, {Qt::Key_Left}, 0, 0},
        {"left from 100", 100, 50, {Qt::Key_Left}, 92, 50},
        {"right to the edge", 780, 0, {Qt::Key_Right}, 784, 0},
        {"right at the edge", 784, 0, {Qt::Key_Right}, 784, 0},
        {"down to the edge", 0, 496, {Qt::Key_Down}, 0, 500},
        {"up from 4", 0, 4, {Qt::Key_Up}, 0, 0},
        {"up and down at 0", 0, 0, {Qt::Key_Up, Qt::Key_Down}, 0, 0},
        {"up and down in the middle", 0, 100, {Qt::Key_Down, Qt::Key_Up}, 0, 100},
        {"up and down near the bottom", 0, 496, {Qt::Key_Up, Qt::Key_Down}, 0, 492},
        {"all four", 400, 300, {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}, 400, 300},
        {"right and down", 10, 20, {Qt::Key_Right, Qt::Key_Down}, 18, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewState.viewX = c.x;
        viewState.viewY = c.y;
        remoteFrame.versions.assign(remoteFrame.versions.size(), 7);
        const std::uint16_t sequence = viewState.sequence;
        for (const int arrow : c.arrows) {
            Press({arrow});
        }
        Press({Qt::Key_F21});
        const bool moves = c.newX != c.x || c.newY != c.y;
        const std::vector<WireMessage> sent = SentByTick(moves ? 1 : 0);
        EXPECT_EQ(viewState.viewX, c.newX);
        EXPECT_EQ(viewState.viewY, c.newY);
        if (!moves) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(viewState.sequence, sequence);
            EXPECT_EQ(remoteFrame.versions[0], 7);
            continue;
        }
        // The blocks held belong to the old view; the new one is announced, nothing forwarded.
        ASSERT_EQ(sent.size(), 1u);
        ExpectViewMovedTo(remoteView, sent[0], c.newX, c.newY, sequence);
    }
}

// A desktop smaller than the viewport is shown from its top-left corner: the steps toward the
// far edge must not move the view to a negative place.
TEST_F(KeyInputTest, DesktopSmallerThanTheViewportKeepsTheViewAtZero) {
    OpenView(200, 100);
    Press({Qt::Key_Right});
    Press({Qt::Key_Down});
    Press({Qt::Key_F21});
    EXPECT_TRUE(SentByTick(0).empty());
    EXPECT_EQ(viewState.viewX, 0);
    EXPECT_EQ(viewState.viewY, 0);
}

TEST_F(KeyInputTest, EachTickForwardsItsKeysOnceInAscendingOrderWithItsModifiers) {
    OpenView(1024, 768);
    struct Tick {
        const char* name;
        std::vector<KeyPress> presses;
        KeyList sent;
    };
    const Tick ticks[] = {
        {"a letter", {{Qt::Key_A}}, {{VK_A, 0}}},
        {"repeats give one message",
         {{Qt::Key_A}, {Qt::Key_A, {}, true}, {Qt::Key_A}},
         {{VK_A, 0}}},
        {"ascending order",
         {{Qt::Key_Z}, {Qt::Key_Space}, {Qt::Key_A}},
         {{VK_SPACE, 0}, {VK_A, 0}, {VK_A + 25, 0}}},
        {"Shift, then A", {{Qt::Key_Shift}, {Qt::Key_A, Qt::ShiftModifier}}, {{VK_A, 1}}},
        {"the next tick has no Shift", {{Qt::Key_B}}, {{VK_A + 1, 0}}},
        {"Shift held from an earlier tick", {{Qt::Key_C, Qt::ShiftModifier}}, {{VK_A + 2, 1}}},
        {"Control and Shift for every key of the tick",
         {{Qt::Key_Control}, {Qt::Key_X, Qt::ControlModifier}, {Qt::Key_Exclam, Qt::ShiftModifier}},
         {{VK_0 + 1, 3}, {VK_A + 23, 3}}},
        {"Shift and Control alone are not sent", {{Qt::Key_Shift}, {Qt::Key_Control}}, {}},
        {"Caps Lock is never sent", {{Qt::Key_CapsLock}, {Qt::Key_CapsLock, {}, true}}, {}},
        {"a key without a code", {{Qt::Key_Print}, {Qt::Key_F25}}, {}},
        {"Return without the action button", {{Qt::Key_Return}}, {{VK_RETURN, 0}}},
        {"VK_F23 without Return", {{Qt::Key_F23}}, {{VK_F23, 0}}},
        {"an arrow without VK_F21", {{Qt::Key_Left}}, {{VK_LEFT, 0}}},
        {"VK_F21 alone", {{Qt::Key_F21}}, {}},
        {"the keyboard's Return and arrows",
         {{Qt::Key_Down}, {Qt::Key_Enter, Qt::KeypadModifier}},
         {{VK_RETURN, 0}, {VK_DOWN, 0}}},
        {"Shift+Tab", {{Qt::Key_Backtab, Qt::ShiftModifier}}, {{VK_TAB, 1}}},
        {"Escape and Tab stay with the remote desktop",
         {{Qt::Key_Escape}, {Qt::Key_Tab}},
         {{VK_TAB, 0}, {VK_ESCAPE, 0}}},
    };
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(tick.name);
        for (const KeyPress& press : tick.presses) {
            Press(press);
        }
        EXPECT_EQ(KeysOf(SentByTick(tick.sent.size())), tick.sent);
    }
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(viewState.viewX, 0);
    EXPECT_EQ(viewState.viewY, 0);
}

TEST_F(KeyInputTest, ActionButtonAsksForOnePreviewIn3000Ms) {
    OpenView(1024, 768);
    constexpr std::uint32_t kWrap = 0;  // the tick count's wrap from 2^32 − 1 to 0
    struct Case {
        const char* name;
        std::uint32_t first, second;
        bool secondSent;
    };
    const Case cases[] = {
        {"1000 ms later", 10000, 11000, false},
        {"4000 ms later", 10000, 14000, true},
        {"1000 ms later, the limit past the wrap", kWrap - 2000, kWrap - 1000, false},
        {"6000 ms later, across the wrap", kWrap - 5000, kWrap + 1000, true},
        {"first request with the clock in its upper half", 0x90000000, 0x90000000 + 4000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pendingInput = PendingInput{};
        SetTickCount(c.first);
        Press({Qt::Key_F23});
        Press({Qt::Key_Return});
        std::vector<WireMessage> sent = SentByTick(1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, PTYPE_REQUESTFULLSHOT);
        EXPECT_TRUE(sent[0].payload.empty());

        SetTickCount(c.second);
        Press({Qt::Key_F23});
        Press({Qt::Key_Return});
        sent = SentByTick(c.secondSent ? 1 : 0);
        ASSERT_EQ(sent.size(), c.secondSent ? 1u : 0u);
        if (c.secondSent) {
            EXPECT_EQ(sent[0].type, PTYPE_REQUESTFULLSHOT);
        }
        // A refused request is dropped, not sent once the limit has passed.
        SetTickCount(c.second + 10000);
        EXPECT_TRUE(Sent(0).empty());
    }
}

TEST_F(KeyInputTest, AltGivesTheHandheldButtonsOnAPcKeyboard) {
    OpenView(1024, 768);
    SetTickCount(100000);
    Press({Qt::Key_Right, Qt::AltModifier});
    Press({Qt::Key_Down, Qt::AltModifier | Qt::KeypadModifier});
    std::vector<WireMessage> sent = SentByTick(1);
    ASSERT_EQ(sent.size(), 1u);
    const ViewRequest announced = ViewRequestOf(sent[0]);
    EXPECT_EQ(announced.x, 8);
    EXPECT_EQ(announced.y, 8);

    Press({Qt::Key_Return, Qt::AltModifier});
    sent = SentByTick(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PTYPE_REQUESTFULLSHOT);

    SetTickCount(200000);
    Press({Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier});
    sent = SentByTick(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PTYPE_REQUESTFULLSHOT);

    // With another modifier the key is an ordinary one; Alt itself is forwarded like any key.
    Press({Qt::Key_Alt});
    Press({Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier});
    EXPECT_EQ(KeysOf(SentByTick(2)), (KeyList{{VK_MENU, 1}, {VK_LEFT, 1}}));
    EXPECT_EQ(viewState.viewX, 8);
}

// What the client sent, each message as a line: keys, view moves and preview requests.
std::vector<std::string> Describe(const std::vector<WireMessage>& messages) {
    std::vector<std::string> lines;
    for (const WireMessage& message : messages) {
        if (message.type == PTYPE_KEYINPUT) {
            lines.push_back("key " + std::to_string(KeyInputOf(message).virtualKey));
        } else if (message.type == PTYPE_CLIENTSETTINGS) {
            const ViewRequest view = ViewRequestOf(message);
            lines.push_back("view " + std::to_string(view.x) + "," + std::to_string(view.y));
        } else {
            lines.push_back("type " + std::to_string(message.type));
        }
    }
    return lines;
}

// The Alt of Alt + arrow and Alt + Return belongs to the handheld's buttons and never reaches
// the desktop, where an Alt tap opens or focuses the menu bar in many programs. Alt pressed and
// released alone, or held with another key, reaches it as before.
TEST_F(KeyInputTest, AltOfAHandheldButtonIsNeverForwarded) {
    OpenView(1024, 768);
    const std::string alt = "key " + std::to_string(VK_MENU);
    const std::string fullShot = "type " + std::to_string(PTYPE_REQUESTFULLSHOT);
    struct Case {
        const char* name;
        std::vector<int> keys;  // pressed and released one by one while Alt is held
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"Alt + Right", {Qt::Key_Right}, {"view 8,0"}},
        {"Alt + Down, Alt + Down", {Qt::Key_Down, Qt::Key_Down}, {"view 0,8"}},
        {"Alt + Return", {Qt::Key_Return}, {fullShot}},
        {"Alt alone", {}, {alt}},
        {"Alt + A", {Qt::Key_A}, {alt, "key " + std::to_string(VK_A)}},
        {"Alt + F4", {Qt::Key_F4}, {alt, "key " + std::to_string(VK_F1 + 3)}},
        {"Alt + Right, then A: Alt stays with the scroll",
         {Qt::Key_Right, Qt::Key_A},
         {"view 8,0", "key " + std::to_string(VK_A)}},
    };
    std::uint32_t clock = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewState.viewX = 0;
        viewState.viewY = 0;
        SetTickCount(clock += 10000);  // past the limit on preview requests
        KeyDown({Qt::Key_Alt});
        for (const int key : c.keys) {
            Press({key, Qt::AltModifier});
        }
        KeyUp({Qt::Key_Alt, Qt::AltModifier});
        EXPECT_EQ(Describe(SentByTick(c.sent.size())), c.sent);
    }
}

TEST_F(KeyInputTest, KeysPressedWhileNotConnectedAreDropped) {
    ShowView();
    ASSERT_TRUE(server.AcceptClient());
    WireMessage init;
    ASSERT_TRUE(server.Read(init));
    Press({Qt::Key_A});
    Press({Qt::Key_Left});
    Press({Qt::Key_F21});
    Press({Qt::Key_F23});
    Press({Qt::Key_Return});
    EXPECT_TRUE(RunEventsUntil([this] { return NothingPending(); }));

    ASSERT_TRUE(server.Send(PTYPE_SERVERREPLY, ReplyPayload(32, 1024, 768)));
    ASSERT_TRUE(RunEventsUntil([this] { return connection.IsConnected(); }));
    RunEventsFor(100);
    EXPECT_TRUE(Sent(0).empty());
    EXPECT_EQ(viewState.viewX, 0);
}

TEST_F(KeyInputTest, NewViewStartsWithoutTheLastViewsKeys) {
    OpenView(1024, 768);
    Press({Qt::Key_A});
    view.reset();
    view = std::make_unique<ViewDialog>(connection, remoteView, pendingInput);
    view->show();
    RunEventsFor(100);
    // The new view only announces its own viewport.
    for (const WireMessage& message : Sent(0)) {
        EXPECT_EQ(message.type, PTYPE_CLIENTSETTINGS);
    }
}

}  // namespace
}  // namespace tavrix::client::test
