// The front door for browsers, on the port the handheld connects to: a connection whose first
// bytes are an HTTP request is served here. GET / and the page's other files come from the
// program's resources (:/web/), /session opens the WebSocket over which the page is a client;
// anything else is refused with an HTTP status. A request head that is too long, malformed or too
// slow to arrive is refused too, and the connection closed, so no visitor holds the server.
// A request for a host that is not this machine, and a WebSocket opened by a page of another
// site, are refused with 403 (host_check.h). A connection may come over TLS (a QSslSocket,
// encrypted): it is served the same, and then only a plain one may be sent on to https://.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

class QTcpSocket;
class QWebSocket;

namespace tavrix::server {

class StatusReport;

// A connection the door holds must start its request this soon (a browser sends it at once; a
// handheld refused for want of a place is closed by then), and the whole head must have come
// this long after its first bytes.
inline constexpr int kFirstBytesDeadlineMs = 1000;
inline constexpr int kRequestDeadlineMs = 3000;
// Connections the door holds at once (requests, answers on their way, WebSockets); further ones
// are turned away with 503.
inline constexpr int kMaxDoorConnections = 16;

class FrontDoor {
public:
    // `onWebSocket` is given every WebSocket opened on /session; the door frees it once closed.
    explicit FrontDoor(std::function<void(QWebSocket*)> onWebSocket);
    ~FrontDoor();
    FrontDoor(const FrontDoor&) = delete;
    FrontDoor& operator=(const FrontDoor&) = delete;

    // Takes over an accepted connection, unread bytes and all: served when its first bytes are an
    // HTTP request, else closed at once.
    void Hold(std::unique_ptr<QTcpSocket> socket);

    // Where requests refused for their Host or Origin are reported; until given, nowhere.
    void ReportRefusalsTo(StatusReport& status);
    // Where a connection goes, unread, whose first byte begins a TLS handshake; until given, it
    // is closed as anything else that is no HTTP request.
    void HandTlsTo(std::function<void(std::unique_ptr<QTcpSocket>)> onTls);
    // Whether a request that came without TLS is answered 308, to https:// + its Host and path,
    // instead of being served; until told, it is served.
    void SendPlainToHttps(bool toHttps);
    // The owner's list of further host names (allowed_hosts.h), read at every request, so that
    // an edit counts at once. Until given, only the machine's own names are served.
    void AllowHostsListedIn(std::filesystem::path file);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavrix::server
