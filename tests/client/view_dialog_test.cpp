#include "view_dialog.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client_fixture.h"
#include "encoded_images.h"
#include "fake_server.h"
#include "remote_frame.h"
#include "screen_viewport.h"
#include "view_state.h"

namespace tavrix::client::test {
namespace {

TEST(ViewportTest, OrientationChoosesTheViewport) {
    struct Case {
        int width, height;
        Viewport viewport;
    };
    const Case cases[] = {
        {240, 320, {240, 268}},   {320, 240, {320, 188}}, {360, 720, {240, 268}},
        {1280, 1024, {320, 188}}, {480, 480, {320, 188}}, {0, 0, {320, 188}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewportForSize(c.width, c.height), c.viewport) << c.width << " x " << c.height;
    }
    // The test platform's screen is a wide desktop one.
    EXPECT_EQ(ViewportForScreen(), kLandscapeViewport);
    EXPECT_FALSE(ScreenIsHandheldSized());
}

Pixel WindowPixel(const QImage& image, int x, int y) {
    const QRgb rgb = image.pixel(x, y);
    return Pixel{static_cast<std::uint8_t>(qBlue(rgb)), static_cast<std::uint8_t>(qGreen(rgb)),
                 static_cast<std::uint8_t>(qRed(rgb))};
}

class ViewDialogTest : public ClientTest {};

// Counts the paints of a window, and those that drew a frame holding what drawn() asks for.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget& window, std::function<bool()> drawn) : drawn_(std::move(drawn)) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            drawnPaints += drawn_() ? 1 : 0;
        }
        return false;
    }
    int paints = 0;
    int drawnPaints = 0;

private:
    std::function<bool()> drawn_;
};

TEST_F(ViewDialogTest, FirstViewBeforeAnyReplyUsesTheDefaultGrid) {
    ViewDialog view(connection, remoteView, pendingInput);
    EXPECT_EQ(viewState.blockSize, 32);
    EXPECT_EQ(remoteFrame.cols, 21);
    EXPECT_EQ(remoteFrame.rows, 16);
    EXPECT_EQ(remoteFrame.versions.size(), 336u);
    EXPECT_EQ(view.windowTitle().toStdString(), "Tavrix Mobile");
    EXPECT_EQ(view.size(), QSize(320, 188));  // exactly the viewport on a desktop screen
    // A later view keeps the last server's values.
    viewState.blockSize = 64;
    viewState.desktopWidth = 1024;
    ViewDialog later(connection, remoteView, pendingInput);
    EXPECT_EQ(remoteFrame.cols, 17);
}

TEST_F(ViewDialogTest, ShowsTheDesktopUprightAndReportsItsBlocks) {
    FakeServer server{connection};
    ASSERT_TRUE(server.AcceptClient());
    ViewDialog view(connection, remoteView, pendingInput);
    view.show();
    WireMessage init;
    ASSERT_TRUE(server.Read(init));
    ASSERT_TRUE(server.Send(PTYPE_SERVERREPLY, ReplyPayload(32, 640, 480)));
    ASSERT_TRUE(RunEventsUntil([this] { return connection.IsConnected(); }));
    // The bottom-left block and one block up and to the right of it.
    const TestImage bottomLeft = PatternImage(32, 32);
    const TestImage upRight = FlatImage(32, 32, {10, 20, 250});
    ASSERT_TRUE(server.Send(PTYPE_BLOCKUPDATE,
                            BlockUpdatePayload(0, 3, viewState.sequence, EncodePng(bottomLeft))));
    ASSERT_TRUE(server.Send(PTYPE_BLOCKUPDATE,
                            BlockUpdatePayload(21 + 1, 4, viewState.sequence, EncodePng(upRight))));
    ASSERT_TRUE(
        RunEventsUntil([this] { return remoteFrame.versions[22] == 4 && !remoteFrame.dirty; }));

    const QImage shot = view.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(320, 188));
    // Image row 0 is the bottom line of the window.
    for (int row = 0; row < 32; ++row) {
        for (int col = 0; col < 32; ++col) {
            ASSERT_EQ(WindowPixel(shot, col, 187 - row), bottomLeft.At(row, col))
                << "row " << row << ", column " << col;
        }
    }
    EXPECT_EQ(WindowPixel(shot, 32, 187 - 32), (Pixel{10, 20, 250}));
    EXPECT_EQ(WindowPixel(shot, 63, 187 - 63), (Pixel{10, 20, 250}));
    EXPECT_EQ(WindowPixel(shot, 64, 187 - 32), (Pixel{0, 0, 0}));

    // The view's timer reports the versions it holds.
    WireMessage verify;
    ASSERT_TRUE(server.Read(verify, 10000));
    EXPECT_EQ(verify.type, PTYPE_VERIFYBLOCKS);
    std::vector<std::uint8_t> expected(21 * 16, 0);
    expected[0] = 3;
    expected[22] = 4;
    EXPECT_EQ(verify.payload, expected);
}

TEST_F(ViewDialogTest, KeysDoNotEndTheView) {
    ViewDialog view(connection, remoteView, pendingInput);
    view.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &escape);
    EXPECT_TRUE(view.isVisible());
    view.CloseView();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Accepted);
}

TEST_F(ViewDialogTest, ClosedViewNoLongerReceivesBlocks) {
    { ViewDialog view(connection, remoteView, pendingInput); }
    viewState.sequence = 1;
    remoteView.ApplyBlockUpdate(BlockUpdatePayload(0, 1, 1, EncodePng(PatternImage(32, 32))));
    EXPECT_EQ(remoteFrame.versions[0], 0);
}

// Blocks reach the screen because they arrived, not on the view's tick: with the tick stopped,
// a burst of blocks sent in one write is drawn, by far fewer paints than blocks.
TEST_F(ViewDialogTest, ArrivingBlocksArePaintedWithoutTheTick) {
    FakeServer server{connection};
    ViewDialog view(connection, remoteView, pendingInput);
    view.show();
    ASSERT_TRUE(server.SignIn(32, 640, 480));
    QTimer* tick = view.findChild<QTimer*>(QStringLiteral("frameTick"));
    ASSERT_NE(tick, nullptr);
    tick->stop();
    RunEventsFor(200);  // the paints of the window's showing

    // The two bottom rows of blocks the 320 pixels wide view shows, of the grid's 20 columns.
    constexpr int kBurst = 20;
    const auto blockIndex = [](int i) { return static_cast<std::uint16_t>(i / 10 * 20 + i % 10); };
    PaintCounter counter(view, [&] { return remoteFrame.versions[blockIndex(kBurst - 1)] == 5; });
    Bytes burst;
    for (int i = 0; i < kBurst; ++i) {
        const Bytes message = MessageBytes(
            PTYPE_BLOCKUPDATE, BlockUpdatePayload(blockIndex(i), 5, viewState.sequence,
                                                  EncodePng(FlatImage(32, 32, {40, 80, 120}))));
        burst.insert(burst.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(server.Peer().Write(burst));
    ASSERT_TRUE(RunEventsUntil([&counter] { return counter.drawnPaints > 0; }, 10000));
    EXPECT_FALSE(remoteFrame.dirty);
    EXPECT_LT(counter.paints, kBurst);
}

}  // namespace
}  // namespace tavrix::client::test
