#include "websocket_guard.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <utility>

#include "message_socket.h"
#include "websocket_close.h"

namespace tavrix::server {

namespace {

const QString kGuardName = QStringLiteral("webSocketGuard");
const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

}  // namespace

WebSocketGuard::WebSocketGuard(QTcpSocket& connection)
    : QObject(&connection), connection_(connection) {
    setObjectName(kGuardName);
    // Connected before Qt's own reader, which the WebSocket connects when it opens: the guard
    // sees each read's new bytes first.
    QObject::connect(&connection_, &QIODevice::readyRead, this, [this] { BeforeQtReads(); });
    BeforeQtReads();
}

bool WebSocketGuard::FollowHead() {
    if (headTaken_) {
        return true;
    }
    if (head_.isEmpty()) {
        // Qt's WebSocket server takes the request up to its first empty line, and not a byte more.
        const QByteArray bytes = connection_.peek(connection_.bytesAvailable());
        const qsizetype end = bytes.indexOf(kHeadEnd);
        if (end < 0) {
            return false;
        }
        head_ = bytes.left(end + kHeadEnd.size());
        scanned_ = std::max(scanned_, head_.size());
        return true;
    }
    // Once taken, the head is no longer at the front. (Frames that begin as the head does set a
    // reserved bit, which Qt refuses as a protocol error.)
    if (connection_.peek(head_.size()) != head_) {
        headTaken_ = true;
        scanned_ = std::max<qint64>(scanned_ - head_.size(), 0);
    }
    return true;
}

void WebSocketGuard::Attach(QTcpSocket& connection) {
    new WebSocketGuard(connection);
}

bool WebSocketGuard::Watch(QTcpSocket& connection, QWebSocket& socket) {
    auto* guard = dynamic_cast<WebSocketGuard*>(
        connection.findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly));
    if (guard == nullptr) {
        return true;
    }
    guard->setParent(&socket);
    guard->socket_ = &socket;
    // Connected after Qt's reader: runs once Qt has taken what it could and answered it.
    QObject::connect(&connection, &QIODevice::readyRead, guard, [guard] { guard->AfterQtRead(); });
    // Qt has taken the head and read what frames it could before the WebSocket was handed on
    // (they went to no one); what is left was scanned as it came.
    guard->FollowHead();
    guard->scanned_ = std::min(guard->scanned_, connection.bytesAvailable());
    guard->BeforeQtReads();
    if (guard->scan_.Unmasked() && !guard->ended_) {
        guard->End(kUnmaskedFrameReport, true);
    }
    return !guard->ended_;
}

WebSocketGuard* WebSocketGuard::Of(QWebSocket& socket) {
    return dynamic_cast<WebSocketGuard*>(
        socket.findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly));
}

void WebSocketGuard::CountSent(qint64 bytes) {
    if (socket_ != nullptr && WaitingBytes() == 0) {
        sentSinceEmpty_ = 0;
    }
    sentSinceEmpty_ += bytes;
}

qint64 WebSocketGuard::WaitingBytes() const {
    return QueuedSendBytes(connection_);
}

std::size_t WebSocketGuard::QueuedBytes() const {
    return tavrix::QueuedBytes(connection_);
}

void WebSocketGuard::BeforeQtReads() {
    if (ended_ || scan_.Unmasked() || !FollowHead()) {
        return;
    }
    const qint64 available = connection_.bytesAvailable();
    const qint64 fresh = available - scanned_;
    if (fresh <= 0) {
        return;
    }
    // Payload bytes need no look: only a read that reaches the next header is copied.
    if (static_cast<quint64>(fresh) <= scan_.Skippable()) {
        scan_.Skip(static_cast<quint64>(fresh));
    } else {
        const QByteArray bytes = connection_.peek(available);
        scan_.Scan(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + scanned_,
                   static_cast<std::size_t>(bytes.size() - scanned_));
    }
    scanned_ = available;
    // Before the WebSocket is handed on, what Qt reads goes to no one; it is closed once it is.
    if (scan_.Unmasked() && socket_ != nullptr) {
        End(kUnmaskedFrameReport, true);
    }
}

void WebSocketGuard::AfterQtRead() {
    if (socket_ == nullptr || ended_) {
        return;
    }
    scanned_ = connection_.bytesAvailable();
    const qint64 queued = WaitingBytes();
    if (queued == 0) {
        sentSinceEmpty_ = 0;
    }
    if (queued - sentSinceEmpty_ > kMaxPeerAnswerBytes) {
        End(kNotReadingReport, false);
    }
}

void WebSocketGuard::End(const char* report, bool protocolError) {
    ended_ = true;
    if (const auto handler = std::exchange(onBreach_, {})) {
        handler(report);
    }
    if (protocolError) {
        CloseAndFree(socket_, QWebSocketProtocol::CloseCodeProtocolError, report);
    } else {
        // Nothing more can reach a peer that does not read: what waits for it is dropped now.
        socket_->abort();
        socket_->deleteLater();
    }
}

}  // namespace tavrix::server
