// A peer that speaks TLS to the server's port as a browser that accepted the server's
// certificate does: any certificate is taken, and kept for the test to look at.
#pragma once

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslSocket>

#include <string>

namespace tavrix::test {

class TlsPeer {
public:
    // Connects to 127.0.0.1:port and makes the handshake, the event loop running meanwhile (the
    // server may run in it); false when it did not end encrypted within timeoutMs.
    bool Connect(int port, int timeoutMs = 8000);
    // The loopback address the next Connect comes from (127.0.0.1 unless told).
    void SetSourceAddress(const QString& address) { socket_.bind(QHostAddress(address)); }
    bool Write(const std::string& bytes);
    // What the server sends until it closes the connection or timeoutMs have passed.
    std::string ReadUntilClosed(int timeoutMs = 8000);
    // The certificate the server answered with.
    QSslCertificate Certificate() const { return socket_.peerCertificate(); }
    QSslSocket& Socket() { return socket_; }

private:
    QSslSocket socket_;
};

// The answer to one request over TLS on port: "" when no TLS connection could be made.
std::string FetchOverTls(int port, const std::string& request, int timeoutMs = 8000);

// "GET <path> HTTP/1.1" for 127.0.0.1:port, as a browser sends it.
std::string GetRequest(int port, const std::string& path = "/");

}  // namespace tavrix::test
