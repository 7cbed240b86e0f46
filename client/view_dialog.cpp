#include "view_dialog.h"

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTransform>

#include "remote_frame.h"
#include "screen_viewport.h"
#include "server_connection.h"
#include "view_announce.h"
#include "view_state.h"

namespace tavrix::client {

namespace {

// The grid of a view shown before any server has replied.
constexpr std::int32_t kFirstBlockSize = 32;
constexpr std::int32_t kFirstDesktopWidth = 640;
constexpr std::int32_t kFirstDesktopHeight = 480;

}  // namespace

CTavrixMobileDlg::CTavrixMobileDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tavrix Mobile"));
    SetFrameWindow([this] {
        presentRequested_ = true;
        update();
    });
    if (viewState.blockSize == 0) {
        viewState.blockSize = kFirstBlockSize;
        viewState.desktopWidth = kFirstDesktopWidth;
        viewState.desktopHeight = kFirstDesktopHeight;
    }
    OnSize();
    viewState.viewX = 0;
    viewState.viewY = 0;
    CreateFrame();
    FitToScreen();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QObject::connect(screen, &QScreen::geometryChanged, this, [this] {
            OnSize();
            FitToScreen();
        });
    }
    QObject::connect(&verifyTimer_, &QTimer::timeout, this, [] { SendVerifyBlocks(); });
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { OnFrameTick(); });
    verifyTimer_.start(kVerifyBlocksIntervalMs);
    frameTimer_.start(kFrameTickMs);
}

CTavrixMobileDlg::~CTavrixMobileDlg() {
    ClearFrameWindow();
}

void CTavrixMobileDlg::CloseView() {
    accept();
}

void CTavrixMobileDlg::OnSize() {
    ResizeView(ViewportForScreen());
}

void CTavrixMobileDlg::OnFrameTick() {
    PresentFrame();
}

// On a handheld the view fills the screen; elsewhere the window is exactly the view.
void CTavrixMobileDlg::FitToScreen() {
    if (ScreenIsHandheldSized()) {
        setWindowState(Qt::WindowMaximized);
    } else {
        setFixedSize(viewState.viewportWidth, viewState.viewportHeight);
    }
}

void CTavrixMobileDlg::paintEvent(QPaintEvent* /*event*/) {
    const RemoteFrame& frame = remoteFrame;
    const bool show = !frame.pixels.empty() && (IsConnected() || presentRequested_);
    presentRequested_ = false;
    if (!show) {
        return;  // the dialog's own background
    }
    remoteFrame.dirty = false;
    const QImage picture(frame.pixels.data(), frame.width, frame.height,
                         frame.width * kFrameBytesPerPixel, QImage::Format_BGR888);
    QPainter painter(this);
    // Stored row 0 is the bottom line: drawn upside down, the desktop stands upright.
    painter.setTransform(QTransform(1, 0, 0, -1, 0, frame.height));
    painter.drawImage(0, 0, picture);
}

void CTavrixMobileDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    OnSize();
}

void CTavrixMobileDlg::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void CTavrixMobileDlg::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

}  // namespace tavrix::client
