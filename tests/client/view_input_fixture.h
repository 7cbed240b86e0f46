// A shown view in the portrait viewport (240 × 268) against a fake server, driven by the key and
// mouse events a window system would deliver, and what the client sends back for them.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client_fixture.h"
#include "fake_server.h"
#include "pending_input.h"
#include "tick_count.h"
#include "view_announce.h"
#include "view_dialog.h"
#include "view_state.h"

namespace tavrix::client::test {

struct KeyPress {
    int qtKey;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool autoRepeat = false;
};

class ViewInputTest : public ClientTest {
protected:
    static constexpr int kQuietMs = 100;

    void TearDown() override {
        view.reset();
        platform::ShiftTickCount(0);
        ClientTest::TearDown();
    }

    // Shows the view and turns it to portrait before any server replies, so that the server's
    // reply puts the view at (0, 0) of its desktop.
    void ShowView() {
        view = std::make_unique<ViewDialog>(connection, remoteView, pendingInput);
        view->show();
        remoteView.ResizeView(connection, kPortraitViewport);
    }

    void OpenView(std::int32_t desktopWidth, std::int32_t desktopHeight) {
        ShowView();
        ASSERT_TRUE(server.SignIn(32, desktopWidth, desktopHeight));
        ASSERT_EQ(viewState.viewportWidth, 240);
    }

    void KeyDown(const KeyPress& key) {
        QKeyEvent event(QEvent::KeyPress, key.qtKey, key.modifiers, QString(), key.autoRepeat);
        QApplication::sendEvent(view.get(), &event);
    }
    void KeyUp(const KeyPress& key) {
        QKeyEvent release(QEvent::KeyRelease, key.qtKey, key.modifiers);
        QApplication::sendEvent(view.get(), &release);
    }
    void Press(const KeyPress& key) {
        KeyDown(key);
        KeyUp(key);
    }

    void Mouse(QEvent::Type type, QPoint point, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, QPointF(point), QPointF(view->mapToGlobal(point)), button, held,
                          modifiers);
        QApplication::sendEvent(view.get(), &event);
    }

    // Lets the frame tick handle everything recorded, then returns what the client sent
    // meanwhile (see Sent).
    std::vector<WireMessage> SentByTick(std::size_t expected) {
        EXPECT_TRUE(RunEventsUntil([this] { return NothingPending(); }));
        return Sent(expected);
    }

    // What the client has sent, without its block version reports: the expected number of
    // messages, each waited for, and whatever else arrives within a short while.
    std::vector<WireMessage> Sent(std::size_t expected) {
        std::vector<WireMessage> messages;
        WireMessage message;
        while (messages.size() < expected && server.Read(message)) {
            if (message.type != PTYPE_VERIFYBLOCKS) {
                messages.push_back(message);
            }
        }
        RunEventsFor(kQuietMs);
        while (server.Read(message, 0)) {
            if (message.type != PTYPE_VERIFYBLOCKS) {
                messages.push_back(message);
            }
        }
        return messages;
    }

    // Puts the clock at the given tick count.
    static void SetTickCount(std::uint32_t ticks) {
        platform::ShiftTickCount(0);
        platform::ShiftTickCount(ticks - platform::GetTickCount());
    }

    bool NothingPending() const {
        const PendingInput& input = pendingInput;
        return input.scroll == decltype(input.scroll){} && !input.fullShot &&
               input.pendingKeys == decltype(input.pendingKeys){};
    }

    FakeServer server{connection};
    std::unique_ptr<ViewDialog> view;
};

inline KeyInput KeyInputOf(const WireMessage& message) {
    EXPECT_EQ(message.type, PTYPE_KEYINPUT);
    EXPECT_EQ(message.payload.size(), sizeof(KeyInput));
    return message.payload.size() == sizeof(KeyInput) ? ReadRecord<KeyInput>(message.payload.data())
                                                      : KeyInput{};
}

inline ViewRequest ViewRequestOf(const WireMessage& message) {
    EXPECT_EQ(message.type, PTYPE_CLIENTSETTINGS);
    EXPECT_EQ(message.payload.size(), sizeof(ViewRequest));
    return message.payload.size() == sizeof(ViewRequest)
               ? ReadRecord<ViewRequest>(message.payload.data())
               : ViewRequest{};
}

// The view moved to (x, y): announced with the next sequence, and the blocks held for the old
// view forgotten.
inline void ExpectViewMovedTo(const RemoteView& view, const WireMessage& message, std::int32_t x,
                              std::int32_t y, std::uint16_t sequenceBefore) {
    const ViewState& viewState = view.State();
    const RemoteFrame& remoteFrame = view.Frame();
    const ViewRequest announced = ViewRequestOf(message);
    EXPECT_EQ(announced.x, x);
    EXPECT_EQ(announced.y, y);
    EXPECT_EQ(announced.width, 240);
    EXPECT_EQ(announced.height, 268);
    EXPECT_EQ(announced.sequence, static_cast<std::uint16_t>(sequenceBefore + 1));
    EXPECT_EQ(viewState.viewX, x);
    EXPECT_EQ(viewState.viewY, y);
    EXPECT_EQ(viewState.sequence, announced.sequence);
    EXPECT_EQ(remoteFrame.versions, std::vector<std::uint8_t>(remoteFrame.versions.size(), 0));
}

inline MouseInput MouseInputOf(const WireMessage& message) {
    EXPECT_EQ(message.type, PTYPE_MOUSEINPUT);
    EXPECT_EQ(message.payload.size(), sizeof(MouseInput));
    return message.payload.size() == sizeof(MouseInput)
               ? ReadRecord<MouseInput>(message.payload.data())
               : MouseInput{};
}

}  // namespace tavrix::client::test
