#include "tls_peer.h"

#include <QHostAddress>

#include "event_loop.h"

namespace tavrix::test {

bool TlsPeer::Connect(int port, int timeoutMs) {
    socket_.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return RunEventsUntil(
               [this] {
                   return socket_.isEncrypted() ||
                          socket_.state() == QAbstractSocket::UnconnectedState;
               },
               timeoutMs) &&
           socket_.isEncrypted();
}

bool TlsPeer::Write(const std::string& bytes) {
    const auto size = static_cast<qint64>(bytes.size());
    if (socket_.write(bytes.data(), size) != size) {
        return false;
    }
    return RunEventsUntil([this] { return socket_.encryptedBytesToWrite() == 0; });
}

std::string TlsPeer::ReadUntilClosed(int timeoutMs) {
    std::string bytes;
    RunEventsUntil(
        [&] {
            bytes += socket_.readAll().toStdString();
            return socket_.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    bytes += socket_.readAll().toStdString();
    return bytes;
}

std::string FetchOverTls(int port, const std::string& request, int timeoutMs) {
    TlsPeer peer;
    if (!peer.Connect(port, timeoutMs) || !peer.Write(request)) {
        return {};
    }
    return peer.ReadUntilClosed(timeoutMs);
}

std::string GetRequest(int port, const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

}  // namespace tavrix::test
