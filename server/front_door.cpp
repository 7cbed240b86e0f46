#include "front_door.h"

#include <QDirIterator>
#include <QFile>
#include <QSslSocket>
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
#include "host_check.h"
#include "http_request.h"
#include "message_socket.h"
#include "peer_key.h"
#include "refusal_tally.h"
#include "status_report.h"
#include "tls_door.h"
#include "web_address.h"
#include "websocket_guard.h"

namespace tavrix::server {

namespace {

// How long an answer may take to leave before its connection is dropped.
constexpr int kAnswerDeadlineMs = 10000;
constexpr std::string_view kWebSocketPath = "/session";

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
    StatusLine{308, "Permanent Redirect"},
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

constexpr const char* kHttpsOnlyAdvice =
    "This server serves its page over TLS only: open its address with https:// in front.\n";

// A peer's header, as far as a report shows it.
std::string Quoted(const std::optional<std::string>& value) {
    constexpr std::size_t kShown = 80;
    const std::string text = value.value_or("");
    return '"' + text.substr(0, kShown) + (text.size() > kShown ? "...\"" : "\"");
}

// One connection the door holds, a child of it, and where it stands.
class Visit final : public QObject {
public:
    enum class Phase {
        AwaitingRequest,  // nothing has come yet
        ReadingHead,      // the first bytes came: now the whole head
        Answering,        // an answer is on its way, then the connection closes
        HandedOver,       // Qt's WebSocket server answers the handshake
    };

    explicit Visit(QTcpSocket& connection) : QObject(&connection), socket(connection) {
        deadline.setSingleShot(true);
        const auto* tls = qobject_cast<QSslSocket*>(&connection);
        encrypted = tls != nullptr && tls->isEncrypted();
    }

    QTcpSocket& socket;
    bool encrypted = false;  // the request came over TLS
    Phase phase = Phase::AwaitingRequest;
    QTimer deadline{this};
};

}  // namespace

struct FrontDoor::State {
    explicit State(std::function<void(QWebSocket*)> handler) : onWebSocket(std::move(handler)) {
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
    void OnRequestBytes(Visit& visit);
    void Route(Visit& visit, const RequestHead& head);
    void Send(Visit& visit, const QByteArray& answer);
    void OpenWebSocket(Visit& visit);
    void HandToTls(Visit& visit);
    bool Admit(Visit& visit, const RequestHead& head);
    bool SentOnToHttps(Visit& visit, const RequestHead& head);
    void ReportRefusal(const QTcpSocket& socket, const std::string& what, const std::string& why);

    std::function<void(QWebSocket*)> onWebSocket;
    std::function<void(std::unique_ptr<QTcpSocket>)> onTls;
    StatusReport* status = nullptr;
    std::filesystem::path allowedHostsFile;
    bool plainToHttps = false;
    RefusalTally refusals;
    QObject root;  // the parent of every connection the door holds
    std::map<std::string, QString, std::less<>> pageFiles;
};

// Looks at what has arrived without taking it, so that the WebSocket server still finds the
// whole request when it is handed the connection.
void FrontDoor::State::OnRequestBytes(Visit& visit) {
    if (visit.phase == Visit::Phase::Answering || visit.phase == Visit::Phase::HandedOver) {
        return;
    }
    QTcpSocket& socket = visit.socket;
    const QByteArray bytes = socket.peek(static_cast<qint64>(kMaxRequestHeadBytes) + 1);
    if (bytes.isEmpty()) {
        return;
    }
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    if (!StartsHttpRequest(first)) {
        if (StartsTlsHandshake(first) && !visit.encrypted && onTls) {
            HandToTls(visit);
            return;
        }
        // A handheld's connection while another client holds the place: refused as ever.
        socket.abort();
        return;
    }
    if (visit.phase == Visit::Phase::AwaitingRequest) {
        visit.phase = Visit::Phase::ReadingHead;
        visit.deadline.start(kRequestDeadlineMs);
    }
    RequestHead head;
    switch (ParseRequestHead(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::size_t>(bytes.size()), head)) {
        case HeadResult::Incomplete:
            return;
        case HeadResult::Malformed:
            Send(visit, Refusal(400));
            return;
        case HeadResult::TooLarge:
            Send(visit, Refusal(431));
            return;
        case HeadResult::Complete:
            Route(visit, head);
            return;
    }
}

void FrontDoor::State::Route(Visit& visit, const RequestHead& head) {
    if (!Admit(visit, head) || SentOnToHttps(visit, head)) {
        return;
    }
    const bool isHead = head.method == "HEAD";
    if (head.method != "GET" && !isHead) {
        Send(visit, Refusal(405, "Allow: GET, HEAD\r\n"));
        return;
    }
    if (head.path == kWebSocketPath) {
        if (head.webSocketUpgrade && !isHead) {
            OpenWebSocket(visit);
        } else {
            Send(visit, Refusal(426, "Upgrade: websocket\r\n"));
        }
        return;
    }
    const auto file = pageFiles.find(head.path);
    QFile resource(file != pageFiles.end() ? file->second : QString());
    if (file == pageFiles.end() || !resource.open(QIODevice::ReadOnly)) {
        Send(visit, Refusal(404));
        return;
    }
    Send(visit,
         Answer(200, ContentTypeOf(file->second.toStdString()), resource.readAll(), !isHead));
}

// Whether the request is meant for this server from one of its own pages; else it is answered
// with a refusal.
bool FrontDoor::State::Admit(Visit& visit, const RequestHead& head) {
    const AllowedHosts allowed =
        allowedHostsFile.empty() ? AllowedHosts{} : LoadAllowedHosts(allowedHostsFile);
    std::vector<std::string> ownHosts = ThisMachinesHosts();
    ownHosts.insert(ownHosts.end(), allowed.names.begin(), allowed.names.end());
    switch (CheckVisitor(head, ownHosts, visit.encrypted)) {
        case VisitorCheck::Allowed:
            return true;
        case VisitorCheck::BadHost:
            Send(visit, Refusal(400));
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
            ReportRefusal(visit.socket, "a request", why);
            Send(visit, Refusal(403, "", kForeignHostAdvice));
            return false;
        }
        case VisitorCheck::ForeignOrigin:
            ReportRefusal(visit.socket, "a WebSocket",
                          "opened by a page of another site, " + Quoted(head.origin) + ".");
            Send(visit, Refusal(403, "", kForeignOriginAdvice));
            return false;
    }
    return false;
}

// A plain request, where the owner has not allowed plain serving, is sent to the same path over
// TLS on the same host and port (the Host, checked before, names both).
bool FrontDoor::State::SentOnToHttps(Visit& visit, const RequestHead& head) {
    if (visit.encrypted || !plainToHttps) {
        return false;
    }
    if (!head.host) {
        Send(visit, Refusal(400, "", kHttpsOnlyAdvice));
        return true;
    }
    const std::string location = "Location: https://" + *head.host + head.path + "\r\n";
    Send(visit, Refusal(308, location.c_str(), kHttpsOnlyAdvice));
    return true;
}

// A peer's 1st, 10th, 100th, ... refusal is reported, so that a page that keeps trying is told
// of without flooding the status line.
void FrontDoor::State::ReportRefusal(const QTcpSocket& socket, const std::string& what,
                                     const std::string& why) {
    const std::string peer = PeerText(socket.peerAddress());
    const std::uint64_t count = refusals.Count(peer);
    if (status == nullptr || count == 0) {
        return;
    }
    status->ReportText("Refused " + what + " from " + peer + " " + why +
                       RefusalTally::CountRemark(count));
}

// One answer per connection; then it closes, once the answer has left (or its deadline passed).
void FrontDoor::State::Send(Visit& visit, const QByteArray& answer) {
    QTcpSocket& socket = visit.socket;
    QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
    visit.phase = Visit::Phase::Answering;
    socket.write(answer);
    socket.flush();
    DiscardWaitingBytes(socket);
    visit.deadline.start(kAnswerDeadlineMs);
    socket.disconnectFromHost();
}

// Each handshake goes to a WebSocket server of its own, a child of the connection: the WebSocket
// it opens is this connection's, and the server goes with the connection.
void FrontDoor::State::OpenWebSocket(Visit& visit) {
    QTcpSocket& socket = visit.socket;
    QObject::disconnect(&socket, nullptr, &socket, nullptr);
    visit.phase = Visit::Phase::HandedOver;
    visit.deadline.stop();
    // The WebSocket reads frames of any size it allows, not just a request head.
    socket.setReadBufferSize(0);
    WebSocketGuard::Attach(socket);
    auto* server = new QWebSocketServer(QStringLiteral("TavrixServer"),
                                        QWebSocketServer::NonSecureMode, &socket);
    server->setHandshakeTimeout(kRequestDeadlineMs);
    QObject::connect(server, &QWebSocketServer::newConnection, &root, [this, server, &visit] {
        QWebSocket* webSocket = server->nextPendingConnection();
        if (webSocket == nullptr) {
            return;
        }
        QTcpSocket& connection = visit.socket;
        webSocket->setParent(&root);
        // Qt leaves the connection under a WebSocket to its owner: it goes with it.
        visit.phase = Visit::Phase::Answering;
        QObject::connect(webSocket, &QObject::destroyed, &connection,
                         [&connection] { delete &connection; });
        if (WebSocketGuard::Watch(connection, *webSocket)) {
            onWebSocket(webSocket);
        }
    });
    // Freed here only when the handshake failed; otherwise with its WebSocket.
    QObject::connect(&socket, &QTcpSocket::disconnected, &visit, [&visit] {
        if (visit.phase == Visit::Phase::HandedOver) {
            visit.socket.deleteLater();
        }
    });
    server->handleConnection(&socket);
}

// A TLS handshake leaves the door, unread; the visit stays behind, over, in case a call to it is
// still queued.
void FrontDoor::State::HandToTls(Visit& visit) {
    QTcpSocket& socket = visit.socket;
    QObject::disconnect(&socket, nullptr, &socket, nullptr);
    visit.phase = Visit::Phase::HandedOver;
    visit.deadline.stop();
    socket.setReadBufferSize(0);
    socket.setParent(nullptr);
    onTls(std::unique_ptr<QTcpSocket>(&socket));
}

FrontDoor::FrontDoor(std::function<void(QWebSocket*)> onWebSocket)
    : state_(std::make_unique<State>(std::move(onWebSocket))) {}

FrontDoor::~FrontDoor() = default;

void FrontDoor::ReportRefusalsTo(StatusReport& status) {
    state_->status = &status;
}

void FrontDoor::HandTlsTo(std::function<void(std::unique_ptr<QTcpSocket>)> onTls) {
    state_->onTls = std::move(onTls);
}

void FrontDoor::SendPlainToHttps(bool toHttps) {
    state_->plainToHttps = toHttps;
}

void FrontDoor::AllowHostsListedIn(std::filesystem::path file) {
    state_->allowedHostsFile = std::move(file);
}

void FrontDoor::Hold(std::unique_ptr<QTcpSocket> connection) {
    State& state = *state_;
    QTcpSocket* socket = connection.release();
    socket->setParent(&state.root);
    auto* visit = new Visit(*socket);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A head that has not come whole in time is refused; an answer that has not left, dropped.
    QObject::connect(&visit->deadline, &QTimer::timeout, socket, [&state, visit] {
        QTcpSocket& held = visit->socket;
        if (visit->phase != Visit::Phase::Answering &&
            held.state() == QAbstractSocket::ConnectedState && held.bytesAvailable() > 0) {
            state.Send(*visit, Refusal(408));
        } else {
            held.abort();
            held.deleteLater();
        }
    });
    if (state.Held() > kMaxDoorConnections) {
        state.Send(*visit, Refusal(503));
        return;
    }
    socket->setReadBufferSize(static_cast<qint64>(kMaxRequestHeadBytes) + 1);
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [&state, visit] { state.OnRequestBytes(*visit); });
    visit->deadline.start(kFirstBytesDeadlineMs);
    // Bytes that came before the door took the connection are read as new ones are.
    if (socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(
            socket, [&state, visit] { state.OnRequestBytes(*visit); }, Qt::QueuedConnection);
    }
}

}  // namespace tavrix::server
