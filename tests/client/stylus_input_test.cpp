// The stylus (the left mouse button) through the real view against a fake server: stylus
// messages with the desktop position and the button rule, the viewport's bounds, and the
// preview tap that jumps the view.
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <vector>

#include "encoded_images.h"
#include "remote_frame.h"
#include "view_input_fixture.h"

namespace tavrix::client::test {
namespace {

constexpr Qt::KeyboardModifiers kShiftControl = Qt::ShiftModifier | Qt::ControlModifier;

class StylusInputTest : public ViewInputTest {
protected:
    void Down(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton, modifiers);
    }
    void Move(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Mouse(QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton, modifiers);
    }
    void Up(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton, modifiers);
    }

    const Bytes previewPayload = PreviewPayload(EncodePng(PatternImage(240, 268)));

    // The next stylus message, as (x, y, buttons). The block version reports in between are
    // skipped, for a few seconds at most: they keep coming when no stylus message does.
    std::vector<std::int32_t> NextStylusMessage() {
        constexpr int kWaitMs = 10000;
        const QDeadlineTimer deadline(kWaitMs);
        WireMessage message;
        while (!deadline.hasExpired() && server.Read(message)) {
            if (message.type != PTYPE_VERIFYBLOCKS) {
                const MouseInput mouse = MouseInputOf(message);
                return {mouse.x, mouse.y, static_cast<std::int32_t>(mouse.buttons)};
            }
        }
        ADD_FAILURE() << "no stylus message";
        return {};
    }

    // No button is left down on the remote desktop: a release outside the view sends nothing,
    // where a button still down would be released at the view's edge.
    void ExpectNoButtonHeld() {
        Up({-20, -20});
        EXPECT_TRUE(Sent(0).empty());
    }

    // The server sends a preview and the view shows it.
    void EnterPreview() {
        ASSERT_TRUE(
            server.Send(PTYPE_SCREENPREVIEW, PreviewPayload(EncodePng(PatternImage(240, 268)))));
        ASSERT_TRUE(RunEventsUntil([this] { return remoteFrame.previewMode; }));
    }
};

using Message = std::vector<std::int32_t>;

TEST_F(StylusInputTest, TapsAndDragsGoOutAtOnceWithTheDesktopPosition) {
    OpenView(1024, 768);
    viewState.viewX = 100;
    viewState.viewY = 200;
    Down({10, 20});
    EXPECT_EQ(NextStylusMessage(), (Message{110, 220, 1}));
    Move({11, 22});
    EXPECT_EQ(NextStylusMessage(), (Message{111, 222, 1}));
    Up({12, 23});
    EXPECT_EQ(NextStylusMessage(), (Message{112, 223, 0}));

    // Shift and Control make the stylus the right button. A move sets its bit by the same rule,
    // then clears it again because the right mouse button itself is not held.
    Down({10, 20}, kShiftControl);
    EXPECT_EQ(NextStylusMessage(), (Message{110, 220, 2}));
    Move({30, 40}, kShiftControl);
    EXPECT_EQ(NextStylusMessage(), (Message{130, 240, 0}));
    Up({30, 40}, kShiftControl);
    EXPECT_EQ(NextStylusMessage(), (Message{130, 240, 0}));

    // Shift alone keeps the left button; a move without Shift and Control sets bit 0 and clears
    // bit 1.
    Down({0, 0}, Qt::ShiftModifier);
    EXPECT_EQ(NextStylusMessage(), (Message{100, 200, 1}));
    Down({0, 0}, kShiftControl);
    EXPECT_EQ(NextStylusMessage(), (Message{100, 200, 3}));
    Move({1, 1});
    EXPECT_EQ(NextStylusMessage(), (Message{101, 201, 1}));
    Up({1, 1});
    EXPECT_EQ(NextStylusMessage(), (Message{101, 201, 0}));
    EXPECT_TRUE(Sent(0).empty());
}

TEST_F(StylusInputTest, OnlyPointsInsideTheViewportAreSent) {
    OpenView(1024, 768);
    struct Case {
        QPoint point;
        bool inside;
    };
    const Case cases[] = {
        {{0, 0}, true},     {{240, 268}, true}, {{240, 0}, true},  {{241, 10}, false},
        {{10, 269}, false}, {{-1, 10}, false},  {{10, -1}, false}, {{300, 150}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << ", " << c.point.y());
        Down(c.point);
        Move(c.point);
        Up(c.point);
        if (c.inside) {
            EXPECT_EQ(NextStylusMessage(), (Message{c.point.x(), c.point.y(), 1}));
            EXPECT_EQ(NextStylusMessage(), (Message{c.point.x(), c.point.y(), 1}));
            EXPECT_EQ(NextStylusMessage(), (Message{c.point.x(), c.point.y(), 0}));
        } else {
            EXPECT_TRUE(Sent(0).empty());
        }
    }
}

// On a desktop screen the window is exactly the view, so a drag may end outside it: its
// release still reaches the remote desktop, at the nearest point inside the view, and no button
// stays down there.
TEST_F(StylusInputTest, DragEndingOutsideTheViewIsReleasedAtTheNearestPointInside) {
    OpenView(1024, 768);
    viewState.viewX = 100;
    viewState.viewY = 200;
    struct Case {
        const char* name;
        QPoint release;
        Qt::KeyboardModifiers modifiers;
        Message sent;
    };
    const Case cases[] = {
        {"past the right edge", {300, 150}, Qt::NoModifier, {340, 350, 0}},
        {"past the left edge", {-40, 150}, Qt::NoModifier, {100, 350, 0}},
        {"past the top", {120, -5}, Qt::NoModifier, {220, 200, 0}},
        {"past the bottom", {120, 900}, Qt::NoModifier, {220, 468, 0}},
        {"past the bottom-left corner", {-1, 269}, Qt::NoModifier, {100, 468, 0}},
        {"the right button past the top-right corner", {241, -1}, kShiftControl, {340, 200, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Down({120, 150}, c.modifiers);
        EXPECT_EQ(NextStylusMessage(), (Message{220, 350, c.modifiers == kShiftControl ? 2 : 1}));
        // Moves outside the view are not sent.
        Move(c.release, c.modifiers);
        Up(c.release, c.modifiers);
        EXPECT_EQ(NextStylusMessage(), c.sent);
        ExpectNoButtonHeld();
    }
    EXPECT_TRUE(Sent(0).empty());
}

TEST_F(StylusInputTest, OtherButtonsAndUnconnectedViewsSendNothing) {
    OpenView(1024, 768);
    Mouse(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);
    Mouse(QEvent::MouseMove, {12, 12}, Qt::NoButton, Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, {12, 12}, Qt::RightButton, Qt::NoButton);
    Mouse(QEvent::MouseMove, {14, 14}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(Sent(0).empty());
    ExpectNoButtonHeld();

    connection.DisconnectFromServer();
    Down({10, 10});
    Up({10, 10});
    ExpectNoButtonHeld();
    EXPECT_TRUE(Sent(0).empty());
}

TEST_F(StylusInputTest, PreviewTapJumpsTheViewToTheTappedPlace) {
    OpenView(1024, 768);
    struct Case {
        QPoint tap;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {{120, 134}, 512, 384},  // 1024 / 240 × 120 and 768 / 268 × 134 in single precision
        {{240, 268}, 784, 500},  // 1024 and 768, kept on the desktop
        {{0, 0}, 0, 0},
        {{1, 1}, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tap.x() << ", " << c.tap.y());
        EnterPreview();
        remoteFrame.versions.assign(remoteFrame.versions.size(), 7);
        const std::uint16_t sequence = viewState.sequence;
        // Neither the tap's stylus-down nor its moves reach the desktop.
        Down(c.tap);
        Move(c.tap);
        Up(c.tap);
        const std::vector<WireMessage> sent = Sent(1);
        ASSERT_EQ(sent.size(), 1u);
        ExpectViewMovedTo(remoteView, sent[0], c.x, c.y, sequence);
        EXPECT_FALSE(remoteFrame.previewMode);
        ExpectNoButtonHeld();
    }
    // A tap outside the viewport neither jumps nor leaves the preview.
    EnterPreview();
    Up({241, 10});
    EXPECT_TRUE(remoteFrame.previewMode);
}

// The preview of a desktop smaller than the viewport is shown from its top-left corner: a tap
// must not move the view to a negative place.
TEST_F(StylusInputTest, PreviewTapOnADesktopSmallerThanTheViewportStaysAtZero) {
    OpenView(200, 100);
    EnterPreview();
    Up({120, 134});
    const std::vector<WireMessage> sent = Sent(1);
    ASSERT_EQ(sent.size(), 1u);
    const ViewRequest announced = ViewRequestOf(sent[0]);
    EXPECT_EQ(announced.x, 0);
    EXPECT_EQ(announced.y, 0);
    EXPECT_EQ(viewState.viewX, 0);
    EXPECT_EQ(viewState.viewY, 0);
}

TEST_F(StylusInputTest, PreviewTapWithoutConnectionOnlyLeavesThePreview) {
    ShowView();
    remoteFrame.previewMode = true;
    Up({120, 134});
    EXPECT_FALSE(remoteFrame.previewMode);
    EXPECT_EQ(viewState.viewX, 0);
    EXPECT_EQ(viewState.sequence, 0);
}

}  // namespace
}  // namespace tavrix::client::test
