#include "websocket_close.h"

#include <QTimer>
#include <QWebSocket>

namespace tavrix::server {

namespace {

// How long a closed socket waits for the peer's answer to the close before it is dropped.
constexpr int kCloseGraceMs = 2000;

}  // namespace

void CloseAndFree(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const char* reason) {
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();  // the peer has gone already
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseGraceMs, socket, &QObject::deleteLater);
    socket->close(code, QString::fromUtf8(reason));
}

}  // namespace tavrix::server
