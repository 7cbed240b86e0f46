// The view: the remote desktop's picture in a window of its own. A changed frame reaches the
// screen as soon as the pace of paints allows (PaintPacer); two timers report the block versions
// to the server and send the input recorded since their last run. Keys, the stylus (the left
// mouse button) and, where the server's grant allows, the wheel, any character and what an
// input method commits drive the remote desktop.
#pragma once

#include <QDialog>
#include <QTimer>

#include <string>

#include "alt_key_hold.h"
#include "closable_view.h"
#include "frame_window.h"
#include "mouse_wheel.h"
#include "paint_pacer.h"
#include "pending_input.h"
#include "remote_frame.h"
#include "server_link.h"
#include "stylus_input.h"

namespace tavrix::client {

// How often the block version table goes to the server, how often the recorded input goes out,
// and the shortest time between two paints of a changed frame (at most 30 a second).
inline constexpr int kVerifyBlocksIntervalMs = 1500;
inline constexpr int kFrameTickMs = 33;

class ViewDialog : public QDialog, public ClosableView, public FrameWindow {
    Q_OBJECT

public:
    // The view shows the frame of `view` and talks to the server through link. The input recorded
    // goes to input, which outlives the view: key activity and the preview limit carry over to the
    // next one.
    ViewDialog(ServerLink& link, RemoteView& view, PendingInput& input, QWidget* parent = nullptr);
    ~ViewDialog() override;

    // Ends the view as its Done command does.
    void CloseView() override;
    // Presents the frame at once, or when the last paint lies kFrameTickMs back; the changes of
    // one burst of blocks share a paint.
    void FrameChanged() override;
    // Draws the frame on the next paint, even before the server has replied.
    void ShowFrame() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Keys belong to the remote desktop, never to the dialog: Escape does not end the view.
    // Key-downs are recorded for the frame tick, Alt's once its use is known (AltKeyHold);
    // key-ups are not sent.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // What an input method commits is typed as keysyms; its composition stays with it.
    void inputMethodEvent(QInputMethodEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The view takes the viewport of the screen's present orientation.
    void FollowScreenViewport();
    // The frame's paint timer: a changed frame is presented once its paint is due.
    void PresentWhenDue();
    void FitToScreen();
    // Types text that no virtual key types, after the keys recorded before it.
    void TypeText(const std::u32string& text);
    // An input method serves the view while the server takes keysyms.
    void FollowGrant();

    ServerLink& link_;
    RemoteView& view_;
    PendingInput& pendingInput_;
    AltKeyHold altKey_;
    StylusInput stylus_;
    MouseWheel wheel_;
    QTimer verifyTimer_;
    // The frame tick: the recorded input goes to the server. A child named "frameTick".
    QTimer frameTimer_{this};
    // Single shot: at zero time after a change, so that the blocks read meanwhile share the
    // paint, or at the time the pacer gives.
    QTimer paintTimer_;
    PaintPacer pacer_{kFrameTickMs};
    // PresentFrame asked for the frame: it is drawn even before the server has replied.
    bool presentRequested_ = false;
};

}  // namespace tavrix::client
