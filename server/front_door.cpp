#include "front_door.h"

#include <QDirIterator>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "allowed_hosts.h"
#include "async_socket.h"
#include "host_check.h"
#include "http_request.h"
#include "status_report.h"
#include "web_address.h"
#include "websocket_guard.h"

namespace tavrix::server {

namespace {

// How long an answer may take to leave before its connection is dropped.
constexpr int kAnswerDeadlineMs = 10000;
constexpr std::string_view kWebSocketPath = "/session";
constexpr const char* kDeadlineName = "deadline";
// Set on a connection given to the WebSocket server until its WebSocket has come.
constexpr const char* kHandedOver = "handedOver";

struct ContentType {
    std::string_view extension;
    const char* type;
};
constexpr std::array kContentTypes = {
    ContentType{".html", "text/html; charset=utf-8"},
    ContentType{".js", "text/javascript; charset=utf-8"},
    ContentType{".mjs", "text/javascript; charset=utf-8"},
    ContentType{".css", "text/css; charset=utf-8"},
    ContentType{".json", "application/json"},
    ContentType{".webmanifest", "application/manifest+json"},
    ContentType{".svg", "image/svg+xml"},
    ContentType{".png", "image/png"},
    ContentType{".ico", "image/x-icon"},
};

const char* ContentTypeOf(std::string_view path) {
    for (const ContentType& entry : kContentTypes) {
        if (path.ends_with(entry.extension)) {
            return entry.type;
        }
    }
    return "application/octet-stream";
}

struct StatusLine {
    int status;
    const char* reason;
};
constexpr std::array kStatusLines = {
    StatusLine{200, "OK"},
    StatusLine{400, "Bad Request"},
    StatusLine{403, "Forbidden"},
    StatusLine{404, "Not Found"},
    StatusLine{405, "Method Not Allowed"},
    StatusLine{408, "Request Timeout"},
    StatusLine{426, "Upgrade Required"},
    StatusLine{431, "Request Header Fields Too Large"},
    StatusLine{503, "Service Unavailable"},
};

const char* ReasonOf(int status) {
    for (const StatusLine& line : kStatusLines) {
        if (line.status == status) {
            return line.reason;
        }
    }
    return "Error";
}

// Every answer: the page and what it loads come from this server alone.
constexpr const char* kCommonHeaders =
    "Connection: close\r\n"
    "Cache-Control: no-cache\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; connect-src 'self'; img-src 'self' blob: "
    "data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";

QByteArray Answer(int status, const char* contentType, const QByteArray& body, bool withBody,
                  const char* extraHeaders = "") {
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonOf(status) + "\r\n";
    answer += kCommonHeaders;
    answer += extraHeaders;
    answer += QByteArray("Content-Type: ") + contentType + "\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    if (withBody) {
        answer += body;
    }
    return answer;
}

// The status, and what the visitor may do about it when there is something.
QByteArray Refusal(int status, const char* extraHeaders = "", const char* advice = "") {
    const QByteArray text = QByteArray::number(status) + ' ' + ReasonOf(status) + '\n' + advice;
    return Answer(status, "text/plain; charset=utf-8", text, true, extraHeaders);
}

// A foreign page can read what is answered to a request for its own name, so the advice names
// the file, not the folder it is in.
constexpr const char* kForeignHostAdvice =
    "This server answers only for the names and addresses of its own machine. To reach it by "
    "this name, add the name on a line of its own to the file allowed-hosts in the server's "
    "settings folder, beside svconfig.cfg.\n";
constexpr const char* kForeignOriginAdvice =
    "The session opens only from the page this server serves itself: open the server's own "
    "address. Behind a TLS proxy, let the proxy forward the Host header as the browser sent it, "
    "and X-Forwarded-Proto.\n";

// A peer's header, as far as a report shows it.
std::string Quoted(const std::optional<std::string>& value) {
    constexpr std::size_t kShown = 80;
    const std::string text = value.value_or("");
    return '"' + text.substr(0, kShown) + (text.size() > kShown ? "...\"" : "\"");
}

// Peers whose refusals are counted; past that, the count starts again.
constexpr std::size_t kMaxTalliedPeers = 256;

}  // namespace

struct FrontDoor::State {
    explicit State(std::function<void(QWebSocket*)> handler) : onWebSocket(std::move(handler)) {
        webSockets.setHandshakeTimeout(kRequestDeadlineMs);
        QObject::connect(&webSockets, &QWebSocketServer::newConnection, &root, [this] {
            while (webSockets.hasPendingConnections()) {
                QWebSocket* socket = webSockets.nextPendingConnection();
                socket->setParent(&root);
                bool guarded = true;
                // Qt leaves the connection under a WebSocket to its owner: it goes with it.
                for (QTcpSocket* connection :
                     root.findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
                    if (connection->property(kHandedOver).toBool() &&
                        connection->peerPort() == socket->peerPort() &&
                        connection->peerAddress() == socket->peerAddress()) {
                        connection->setProperty(kHandedOver, false);
                        QObject::connect(socket, &QObject::destroyed, connection,
                                         [connection] { delete connection; });
                        guarded = WebSocketGuard::Watch(*connection, *socket);
                        break;
                    }
                }
                if (guarded) {
                    onWebSocket(socket);
                }
            }
        });
        // The page's files, each at its path under /; / itself is the page.
        QDirIterator files(QStringLiteral(":/web"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            pageFiles.emplace(file.mid(5).toStdString(), file);
        }
        if (const auto index = pageFiles.find("/index.html"); index != pageFiles.end()) {
            pageFiles.emplace("/", index->second);
        }
    }

    ~State() {
        // A WebSocket frees the connection under it: it goes first.
        const QList<QWebSocket*> open = root.findChildren<QWebSocket*>();
        qDeleteAll(open);
    }

    // The connections the door holds, the one just taken included. (Qt's WebSocket takes every
    // connection of the socket under it away when it ends, so they are counted, not tracked.)
    int Held() const {
        return static_cast<int>(root.findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly).size());
    }
    void OnRequestBytes(QTcpSocket& socket);
    void Route(QTcpSocket& socket, const RequestHead& head);
    void Send(QTcpSocket& socket, const QByteArray& answer);
    void OpenWebSocket(QTcpSocket& socket);
    bool Admit(QTcpSocket& socket, const RequestHead& head);
    void ReportRefusal(const QTcpSocket& socket, const std::string& what, const std::string& why);

    std::function<void(QWebSocket*)> onWebSocket;
    StatusReport* status = nullptr;
    std::filesystem::path allowedHostsFile;
    // Refusals so far by peer address.
    std::map<std::string, std::uint64_t, std::less<>> refusals;
    QObject root;  // the parent of every connection the door holds
    QWebSocketServer webSockets{QStringLiteral("TavrixServer"), QWebSocketServer::NonSecureMode};
    std::map<std::string, QString, std::less<>> pageFiles;
};

// Looks at what has arrived without taking it, so that the WebSocket server still finds the
// whole request when it is handed the connection.
void FrontDoor::State::OnRequestBytes(QTcpSocket& socket) {
    const QByteArray bytes = socket.peek(static_cast<qint64>(kMaxRequestHeadBytes) + 1);
    if (bytes.isEmpty()) {
        return;
    }
    if (!StartsHttpRequest(static_cast<std::uint8_t>(bytes[0]))) {
        // A handheld's connection while another client holds the place: refused as ever.
        socket.abort();
        return;
    }
    auto* deadline = socket.findChild<QTimer*>(kDeadlineName);
    if (deadline != nullptr && deadline->interval() == kFirstBytesDeadlineMs) {
        deadline->start(kRequestDeadlineMs);  // the first bytes came: now the whole head
    }
    RequestHead head;
    switch (ParseRequestHead(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::size_t>(bytes.size()), head)) {
        case HeadResult::Incomplete:
            return;
        case HeadResult::Malformed:
            Send(socket, Refusal(400));
            return;
        case HeadResult::TooLarge:
            Send(socket, Refusal(431));
            return;
        case HeadResult::Complete:
            Route(socket, head);
            return;
    }
}

void FrontDoor::State::Route(QTcpSocket& socket, const RequestHead& head) {
    if (!Admit(socket, head)) {
        return;
    }
    const bool isHead = head.method == "HEAD";
    if (head.method != "GET" && !isHead) {
        Send(socket, Refusal(405, "Allow: GET, HEAD\r\n"));
        return;
    }
    if (head.path == kWebSocketPath) {
        if (head.webSocketUpgrade && !isHead) {
            OpenWebSocket(socket);
        } else {
            Send(socket, Refusal(426, "Upgrade: websocket\r\n"));
        }
        return;
    }
    const auto file = pageFiles.find(head.path);
    QFile resource(file != pageFiles.end() ? file->second : QString());
    if (file == pageFiles.end() || !resource.open(QIODevice::ReadOnly)) {
        Send(socket, Refusal(404));
        return;
    }
    Send(socket,
         Answer(200, ContentTypeOf(file->second.toStdString()), resource.readAll(), !isHead));
}

// Whether the request is meant for this server from one of its own pages; else it is answered
// with a refusal.
bool FrontDoor::State::Admit(QTcpSocket& socket, const RequestHead& head) {
    const AllowedHosts allowed =
        allowedHostsFile.empty() ? AllowedHosts{} : LoadAllowedHosts(allowedHostsFile);
    std::vector<std::string> ownHosts = ThisMachinesHosts();
    ownHosts.insert(ownHosts.end(), allowed.names.begin(), allowed.names.end());
    switch (CheckVisitor(head, ownHosts)) {
        case VisitorCheck::Allowed:
            return true;
        case VisitorCheck::BadHost:
            Send(socket, Refusal(400));
            return false;
        case VisitorCheck::ForeignHost: {
            const std::string list =
                allowedHostsFile.empty() ? kAllowedHostsFile : allowedHostsFile.native();
            std::string why = "for " + Quoted(head.host) +
                              ", which is no name of this machine: to serve it, list the name in " +
                              list + ".";
            if (!allowed.problem.empty()) {
                why += ' ' + allowed.problem;
            }
            ReportRefusal(socket, "a request", why);
            Send(socket, Refusal(403, "", kForeignHostAdvice));
            return false;
        }
        case VisitorCheck::ForeignOrigin:
            ReportRefusal(socket, "a WebSocket",
                          "opened by a page of another site, " + Quoted(head.origin) + ".");
            Send(socket, Refusal(403, "", kForeignOriginAdvice));
            return false;
    }
    return false;
}

// A peer's 1st, 10th, 100th, ... refusal is reported, so that a page that keeps trying is told
// of without flooding the status line.
void FrontDoor::State::ReportRefusal(const QTcpSocket& socket, const std::string& what,
                                     const std::string& why) {
    if (refusals.size() >= kMaxTalliedPeers) {
        refusals.clear();
    }
    const std::string peer = socket.peerAddress().toString().toStdString();
    const std::uint64_t count = ++refusals[peer];
    std::uint64_t reported = 1;
    while (reported < count) {
        reported *= 10;
    }
    if (status == nullptr || reported != count) {
        return;
    }
    std::string line = "Refused " + what + " from " + peer + " " + why;
    if (count > 1) {
        line += " (refusal " + std::to_string(count) + " from that address)";
    }
    status->ReportText(line);
}

// One answer per connection; then it closes, once the answer has left (or its deadline passed).
void FrontDoor::State::Send(QTcpSocket& socket, const QByteArray& answer) {
    QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket.write(answer);
    socket.flush();
    platform::DiscardWaitingBytes(static_cast<int>(socket.socketDescriptor()));
    if (auto* deadline = socket.findChild<QTimer*>(kDeadlineName)) {
        deadline->start(kAnswerDeadlineMs);
    }
    socket.disconnectFromHost();
}

void FrontDoor::State::OpenWebSocket(QTcpSocket& socket) {
    QObject::disconnect(&socket, nullptr, &socket, nullptr);
    delete socket.findChild<QTimer*>(kDeadlineName);
    // The WebSocket reads frames of any size it allows, not just a request head.
    socket.setReadBufferSize(0);
    WebSocketGuard::Attach(socket);
    // Freed here only when the handshake failed; otherwise with its WebSocket.
    socket.setProperty(kHandedOver, true);
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&socket] {
        if (socket.property(kHandedOver).toBool()) {
            socket.deleteLater();
        }
    });
    webSockets.handleConnection(&socket);
}

FrontDoor::FrontDoor(std::function<void(QWebSocket*)> onWebSocket)
    : state_(std::make_unique<State>(std::move(onWebSocket))) {}

FrontDoor::~FrontDoor() = default;

void FrontDoor::ReportRefusalsTo(StatusReport& status) {
    state_->status = &status;
}

void FrontDoor::AllowHostsListedIn(std::filesystem::path file) {
    state_->allowedHostsFile = std::move(file);
}

void FrontDoor::Hold(int socketHandle) {
    State& state = *state_;
    auto* socket = new QTcpSocket(&state.root);
    // Fails only for a descriptor that is no connection: there is nothing to serve then.
    socket->setSocketDescriptor(socketHandle);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (state.Held() > kMaxDoorConnections) {
        state.Send(*socket, Refusal(503));
        QTimer::singleShot(kAnswerDeadlineMs, socket, &QObject::deleteLater);
        return;
    }
    socket->setReadBufferSize(static_cast<qint64>(kMaxRequestHeadBytes) + 1);
    auto* deadline = new QTimer(socket);
    deadline->setObjectName(kDeadlineName);
    deadline->setSingleShot(true);
    // A head that has not come whole in time is refused; an answer that has not left, dropped.
    QObject::connect(deadline, &QTimer::timeout, socket, [&state, socket] {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() > 0) {
            state.Send(*socket, Refusal(408));
        } else {
            socket->abort();
            socket->deleteLater();
        }
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [&state, socket] { state.OnRequestBytes(*socket); });
    // Bytes already waiting (a request that came on a connection the handheld's code looked at
    // first) are reported as readable by the event loop, as new ones are.
    deadline->start(kFirstBytesDeadlineMs);
}

}  // namespace tavrix::server
