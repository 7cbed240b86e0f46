#include "tls_door.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "peer_key.h"
#include "refusal_tally.h"
#include "status_report.h"

namespace tavrix::server {

namespace {

// One connection in its handshake, a child of it: its signals' receiver and its deadline. It
// goes when the connection is handed on, and takes its connections to the socket along.
class Handshake final : public QObject {
public:
    explicit Handshake(QSslSocket& connection) : QObject(&connection), socket(connection) {
        deadline.setSingleShot(true);
    }

    QSslSocket& socket;
    QTimer deadline{this};
    bool over = false;
};

// What OpenSSL's alerts from a peer mean for the owner: a browser that has not accepted the
// certificate ends its handshake with one of these.
constexpr std::array kRefusedCertificateAlerts = {
    std::string_view("alert certificate unknown"),
    std::string_view("alert bad certificate"),
    std::string_view("alert unknown ca"),
};

std::string WhyFailed(const QSslSocket& socket) {
    const std::string error = socket.errorString().toStdString();
    for (const std::string_view alert : kRefusedCertificateAlerts) {
        if (error.find(alert) != std::string::npos) {
            return error +
                   " (the peer did not accept the server's certificate: accept it on the "
                   "browser's warning page, or give the server one the browser trusts)";
        }
    }
    return error;
}

}  // namespace

struct TlsDoor::State {
    explicit State(std::function<void(std::unique_ptr<QTcpSocket>)> handler)
        : onDecrypted(std::move(handler)) {}

    int Held() const {
        return static_cast<int>(root.findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly).size());
    }
    void Fail(Handshake& handshake, const std::string& why);
    void HandOnWhenDecrypted(Handshake& handshake);

    std::function<void(std::unique_ptr<QTcpSocket>)> onDecrypted;
    std::optional<QSslConfiguration> configuration;
    StatusReport* status = nullptr;
    RefusalTally failures;
    QObject root;  // the parent of every connection in its handshake
};

// Reported on a peer's 1st, 10th, 100th, ... failure; the connection ends.
void TlsDoor::State::Fail(Handshake& handshake, const std::string& why) {
    if (std::exchange(handshake.over, true)) {
        return;
    }
    QSslSocket& socket = handshake.socket;
    const std::string peer = PeerText(socket.peerAddress());
    if (const std::uint64_t count = failures.Count(peer); count != 0 && status != nullptr) {
        status->ReportText("Refused a TLS connection from " + peer + ": " + why + "." +
                           RefusalTally::CountRemark(count));
    }
    socket.abort();
    socket.deleteLater();
}

void TlsDoor::State::HandOnWhenDecrypted(Handshake& handshake) {
    QSslSocket& socket = handshake.socket;
    if (handshake.over || !socket.isEncrypted() || socket.bytesAvailable() == 0) {
        return;
    }
    handshake.over = true;
    QObject::disconnect(&socket, nullptr, &handshake, nullptr);
    handshake.deleteLater();
    socket.setParent(nullptr);
    onDecrypted(std::unique_ptr<QTcpSocket>(&socket));
}

TlsDoor::TlsDoor(std::function<void(std::unique_ptr<QTcpSocket>)> onDecrypted)
    : state_(std::make_unique<State>(std::move(onDecrypted))) {}

TlsDoor::~TlsDoor() = default;

void TlsDoor::UseIdentity(std::optional<TlsIdentity> identity) {
    if (!identity) {
        state_->configuration.reset();
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(identity->chain);
    configuration.setPrivateKey(identity->key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Browsers and handhelds bring no certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    state_->configuration = std::move(configuration);
}

bool TlsDoor::Serves() const {
    return state_->configuration.has_value();
}

void TlsDoor::ReportFailuresTo(StatusReport& status) {
    state_->status = &status;
}

void TlsDoor::Hold(std::unique_ptr<QTcpSocket> connection) {
    State& state = *state_;
    auto* socket = qobject_cast<QSslSocket*>(connection.get());
    if (socket == nullptr || !state.configuration || state.Held() >= kMaxTlsHandshakes) {
        // Closed, and freed once the call that handed it here is over.
        connection->abort();
        connection.release()->deleteLater();
        return;
    }
    connection.release();
    socket->setParent(&state.root);
    auto* handshake = new Handshake(*socket);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(&handshake->deadline, &QTimer::timeout, handshake, [&state, handshake] {
        state.Fail(*handshake, handshake->socket.isEncrypted()
                                   ? "it sent nothing after its handshake"
                                   : "its handshake did not end in time");
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, handshake,
                     [&state, handshake] { state.Fail(*handshake, WhyFailed(handshake->socket)); });
    QObject::connect(socket, &QSslSocket::encrypted, handshake,
                     [&state, handshake] { state.HandOnWhenDecrypted(*handshake); });
    QObject::connect(socket, &QIODevice::readyRead, handshake,
                     [&state, handshake] { state.HandOnWhenDecrypted(*handshake); });
    handshake->deadline.start(kTlsDoorDeadlineMs);
    socket->setSslConfiguration(*state.configuration);
    socket->startServerEncryption();
}

}  // namespace tavrix::server
