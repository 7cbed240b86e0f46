// The listening socket of the server's one port: every connection it accepts is a QSslSocket,
// unencrypted until the server starts its encryption, so that the same port serves a handheld's
// plain protocol, plain HTTP and TLS alike.
#pragma once

#include <QSslSocket>
#include <QTcpServer>

namespace tavrix::server {

class TlsListener final : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor)) {
            addPendingConnection(socket);
        } else {
            delete socket;
        }
    }
};

}  // namespace tavrix::server
