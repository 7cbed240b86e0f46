#include "view_dialog.h"

#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTransform>
#include <QWheelEvent>

#include <vector>

#include "pending_input.h"
#include "qt_key_codes.h"
#include "remote_frame.h"
#include "screen_viewport.h"
#include "stylus_input.h"
#include "text_keysyms.h"
#include "tick_count.h"
#include "view_announce.h"
#include "view_state.h"

namespace tavrix::client {

namespace {

// The stylus message's flags, from the buttons held after the event and the modifiers.
std::uint32_t StylusFlags(const QMouseEvent& event) {
    const Qt::MouseButtons buttons = event.buttons();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    return (buttons.testFlag(Qt::LeftButton) ? kLeftButtonFlag : 0) |
           (buttons.testFlag(Qt::RightButton) ? kRightButtonFlag : 0) |
           (modifiers.testFlag(Qt::ShiftModifier) ? kShiftFlag : 0) |
           (modifiers.testFlag(Qt::ControlModifier) ? kControlFlag : 0);
}

WindowPoint StylusPoint(const QMouseEvent& event) {
    const QPoint point = event.position().toPoint();
    return {point.x(), point.y()};
}

// Hands the key hook the key-downs of one key event, with the Shift and Control it holds.
void RecordKeyDowns(PendingInput& input, const std::vector<VirtualKey>& keys,
                    const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const KeyModifiers held{modifiers.testFlag(Qt::ShiftModifier),
                            modifiers.testFlag(Qt::ControlModifier)};
    const auto timeStamp = static_cast<std::uint32_t>(event.timestamp());
    for (const VirtualKey key : keys) {
        RecordKeyDown(input, key, timeStamp, held);
    }
}

}  // namespace

ViewDialog::ViewDialog(ServerLink& link, RemoteView& view, PendingInput& input, QWidget* parent)
    : QDialog(parent),
      link_(link),
      view_(view),
      pendingInput_(input),
      stylus_(link, view),
      wheel_(link, view) {
    // A new view starts with no input recorded.
    ResetPendingRequests(pendingInput_);
    setWindowTitle(QStringLiteral("Tavrix Mobile"));
    view_.AttachWindow(this);
    view_.AssumeFirstDesktop();
    FollowScreenViewport();
    view_.ReturnToTopLeft();
    FitToScreen();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QObject::connect(screen, &QScreen::geometryChanged, this, [this] {
            FollowScreenViewport();
            FitToScreen();
        });
    }
    QObject::connect(&verifyTimer_, &QTimer::timeout, this,
                     [this] { view_.SendVerifyBlocks(link_); });
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] {
        FollowGrant();
        SendPendingInput(pendingInput_, view_, link_);
    });
    frameTimer_.setObjectName(QStringLiteral("frameTick"));
    paintTimer_.setSingleShot(true);
    // A coarse timer may fire early, costing a second start.
    paintTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&paintTimer_, &QTimer::timeout, this, [this] { PresentWhenDue(); });
    verifyTimer_.start(kVerifyBlocksIntervalMs);
    frameTimer_.start(kFrameTickMs);
}

ViewDialog::~ViewDialog() {
    view_.AttachWindow(nullptr);
}

void ViewDialog::CloseView() {
    accept();
}

void ViewDialog::FrameChanged() {
    if (!paintTimer_.isActive()) {
        paintTimer_.start(0);
    }
}

void ViewDialog::ShowFrame() {
    presentRequested_ = true;
    update();
}

void ViewDialog::FollowScreenViewport() {
    view_.ResizeView(link_, ViewportForScreen());
}

void ViewDialog::PresentWhenDue() {
    const std::uint32_t now = platform::GetTickCount();
    const std::uint32_t paintTime = pacer_.PaintTime(now);
    if (paintTime != now) {
        paintTimer_.start(static_cast<int>(platform::TicksUntil(paintTime, now)));
        return;
    }
    // A paint of the window's own (an expose) may have drawn the change already.
    if (view_.Frame().dirty) {
        pacer_.Painted(now);
        view_.PresentFrame();
    }
}

// On a handheld the view fills the screen; elsewhere the window is exactly the view. Without a
// window manager the request to fill the screen is ignored, and the window has no size of its
// own: it is never smaller than the view.
void ViewDialog::FitToScreen() {
    if (ScreenIsHandheldSized()) {
        setMinimumSize(view_.State().viewportWidth, view_.State().viewportHeight);
        setWindowState(Qt::WindowMaximized);
    } else {
        setFixedSize(view_.State().viewportWidth, view_.State().viewportHeight);
    }
}

void ViewDialog::paintEvent(QPaintEvent* /*event*/) {
    const RemoteFrame& frame = view_.Frame();
    const bool show = !frame.pixels.empty() && (link_.IsConnected() || presentRequested_);
    presentRequested_ = false;
    if (!show) {
        return;  // the dialog's own background
    }
    view_.FramePainted();
    const QImage picture(frame.pixels.data(), frame.width, frame.height,
                         frame.width * kBytesPerPixel, QImage::Format_BGR888);
    QPainter painter(this);
    // Stored row 0 is the bottom line: drawn upside down, the desktop stands upright.
    painter.setTransform(QTransform(1, 0, 0, -1, 0, frame.height));
    painter.drawImage(0, 0, picture);
}

void ViewDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FollowScreenViewport();
}

void ViewDialog::FollowGrant() {
    const bool typesText = TakesKeysyms(link_);
    if (testAttribute(Qt::WA_InputMethodEnabled) != typesText) {
        setAttribute(Qt::WA_InputMethodEnabled, typesText);
    }
}

void ViewDialog::TypeText(const std::u32string& text) {
    if (text.empty() || !TakesKeysyms(link_)) {
        return;
    }
    SendPendingInput(pendingInput_, view_, link_);
    SendTextAsKeysyms(link_, text);
}

// An auto-repeated key-down counts like the first one. Where the server takes keysyms, a key
// whose text its virtual key would not type on a US keyboard types that text instead; Alt's
// own key-down, held back until now, still goes first.
void ViewDialog::keyPressEvent(QKeyEvent* event) {
    std::vector<VirtualKey> keys =
        altKey_.KeyPress(event->key(), event->modifiers(), event->isAutoRepeat());
    const std::vector<VirtualKey> own = KeyDownsForQtKey(event->key(), event->modifiers());
    const std::u32string text = event->text().toStdU32String();
    const bool typesText =
        TakesKeysyms(link_) &&
        !UsKeysTypeText(own, text, event->modifiers().testFlag(Qt::ShiftModifier));
    if (typesText && keys.size() >= own.size()) {
        keys.resize(keys.size() - own.size());
    }
    RecordKeyDowns(pendingInput_, keys, *event);
    if (typesText) {
        TypeText(text);
    }
    event->accept();
}

void ViewDialog::inputMethodEvent(QInputMethodEvent* event) {
    TypeText(event->commitString().toStdU32String());
    event->accept();
}

void ViewDialog::wheelEvent(QWheelEvent* event) {
    const QPoint point = event->position().toPoint();
    const QPoint angle = event->angleDelta();
    const QPoint pixels = event->pixelDelta();
    if (wheel_.Turn({point.x(), point.y()}, {angle.x(), angle.y()}, {pixels.x(), pixels.y()})) {
        event->accept();
    } else {
        QDialog::wheelEvent(event);
    }
}

// Only Alt, pressed and released alone, gives a key-down here.
void ViewDialog::keyReleaseEvent(QKeyEvent* event) {
    RecordKeyDowns(pendingInput_, altKey_.KeyRelease(event->key(), event->isAutoRepeat()), *event);
    event->accept();
}

// Only the left button is the stylus; moves count while it is held.
void ViewDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !stylus_.StylusDown(StylusFlags(*event), StylusPoint(*event))) {
        QDialog::mousePressEvent(event);
    }
}

void ViewDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton) ||
        !stylus_.StylusMove(StylusFlags(*event), StylusPoint(*event))) {
        QDialog::mouseMoveEvent(event);
    }
}

void ViewDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !stylus_.StylusUp(StylusFlags(*event), StylusPoint(*event))) {
        QDialog::mouseReleaseEvent(event);
    }
}

}  // namespace tavrix::client
