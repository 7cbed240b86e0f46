#include "client_connection.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture_session.h"
#include "client_peer.h"
#include "front_door.h"
#include "http_request.h"
#include "log_categories.h"
#include "pairing_stores.h"
#include "peer_key.h"
#include "sign_in_throttle.h"
#include "status_report.h"
#include "tick_count.h"
#include "timer.h"
#include "tls_door.h"
#include "tls_listener.h"
#include "waiting_places.h"
#include "websocket_channel.h"

namespace tavrix::server {

namespace {

constexpr int kListenBacklog = 5;
// A port that cannot be listened on (taken, or not allowed) is tried again this often.
constexpr int kListenRetryMs = 250;

}  // namespace

// Everything a ClientConnection holds: the listening socket, the front door and the connections
// in the waiting places, one of which may be the signed-in client.
struct ConnectionState final : PeerOwner {
    ConnectionState(const ServerSettings& loaded, StatusReport& statusLine, CaptureSession& session,
                    ClientRequests& clientRequests)
        : settings(loaded),
          status(statusLine),
          capture(session),
          requests(clientRequests),
          context{settings, status, capture, requests, throttle, pairings, sentBytes, *this} {
        listening.setListenBacklogSize(kListenBacklog);
        QObject::connect(&listening, &QTcpServer::newConnection, [this] { OnAccept(); });
    }

    void HandBack(std::unique_ptr<QTcpSocket> socket) override { Route(std::move(socket)); }

    void OnSigningIn(ClientPeer& peer) override {
        for (const std::unique_ptr<ClientPeer>& other : places) {
            if (other && other.get() != &peer) {
                other->End();
            }
        }
    }

    void OnEnded(ClientPeer& /*peer*/, bool wasClient) override {
        requests.OnConnectionEnd();
        if (wasClient) {
            // The frame step forgets the client's view.
            capture.WakeFrameStep();
            Listen();
        }
    }

    ClientPeer* Client() const {
        for (const std::unique_ptr<ClientPeer>& peer : places) {
            if (peer && peer->Phase() == PeerPhase::SignedIn) {
                return peer.get();
            }
        }
        return nullptr;
    }

    // Opens the listening socket when networking is enabled, no client has signed in and none is
    // open; a port that cannot be listened on is tried again on the retry timer.
    void Listen() {
        if (!networkEnabled || Client() != nullptr || listening.isListening()) {
            return;
        }
        // A port outside 16 bits is one that cannot be listened on, never a truncated one.
        if (listenPort >= 0 && listenPort <= 65535 &&
            listening.listen(QHostAddress::Any, static_cast<quint16>(listenPort))) {
            qCDebug(platform::lcNetwork, "Listening on port %i.", listenPort);
            if (std::exchange(listenFailed, false) && watcher != nullptr) {
                watcher->OnListening();
            }
            return;
        }
        if (!listenFailed) {
            qCDebug(platform::lcNetwork, "Port %i cannot be listened on: %s", listenPort,
                    qPrintable(listening.errorString()));
        }
        listenFailed = true;
        listenRetry.StartOnce(kListenRetryMs);
    }

    std::string ListenProblem() const {
        if (listening.isListening()) {
            return {};
        }
        const std::string port = std::to_string(listenPort);
        if (listening.serverError() == QAbstractSocket::AddressInUseError) {
            return "Port " + port +
                   " is in use by another program: TavrixServer listens as soon as it is free.";
        }
        return "Port " + port + " cannot be listened on (" + listening.errorString().toStdString() +
               "): TavrixServer tries it again until it can.";
    }

    // The index of the waiting place for a newcomer from peer: none while a client is signed in.
    // When every place is taken, or its address holds its share of them, the connection that
    // gives way to it is ended here, and its object freed once the event loop comes round.
    std::optional<std::size_t> PlaceFor(const QHostAddress& peer) {
        if (Client() != nullptr) {
            return std::nullopt;
        }
        std::array<WaitingPlace, kMaxWaitingConnections> weighed;
        for (std::size_t i = 0; i < places.size(); ++i) {
            weighed[i] = places[i] ? places[i]->Place() : WaitingPlace{};
        }
        const int index = PlaceForNewcomer(weighed, PeerKeyOf(peer), platform::GetTickCount());
        if (index < 0) {
            return std::nullopt;
        }
        std::unique_ptr<ClientPeer>& place = places[static_cast<std::size_t>(index)];
        if (place && place->IsOpen()) {
            status.Report(
                "Closed a connection from %s that had not signed in, to make room for a newcomer.",
                place->AddressText().c_str());
            place->End();
        }
        // A connection may end inside its own handlers: it is freed later, never here.
        if (place) {
            ended.push_back(std::move(place));
            freeEnded.StartOnce(0);
        }
        return static_cast<std::size_t>(index);
    }

    void OnAccept() {
        while (listening.hasPendingConnections()) {
            std::unique_ptr<QTcpSocket> incoming(listening.nextPendingConnection());
            incoming->setParent(nullptr);
            // A browser's request or TLS handshake is often there already.
            incoming->waitForReadyRead(0);
            Route(std::move(incoming));
        }
    }

    // Classifies a connection by its first byte, when it has come: a TLS handshake waits in
    // the TLS door and comes back here decrypted; a browser's request goes to the front door
    // unannounced, and takes no waiting place; a handheld's connection, or one whose first byte
    // has not come, takes a place.
    void Route(std::unique_ptr<QTcpSocket> socket) {
        const QByteArray first = socket->peek(1);
        const auto byte = static_cast<std::uint8_t>(first.isEmpty() ? 0 : first[0]);
        if (!first.isEmpty() && StartsTlsHandshake(byte)) {
            const auto* tls = qobject_cast<QSslSocket*>(socket.get());
            // TLS once only, and only with a certificate; the rest is closed as the front door
            // closes what is no HTTP request (freed once the call that handed it here is over).
            if (tlsDoor.Serves() && tls != nullptr && !tls->isEncrypted()) {
                tlsDoor.Hold(std::move(socket));
            } else {
                socket->abort();
                socket.release()->deleteLater();
            }
            return;
        }
        const bool request = !first.isEmpty() && StartsHttpRequest(byte);
        const std::optional<std::size_t> index =
            request ? std::nullopt : PlaceFor(socket->peerAddress());
        if (!index) {
            // No place for a client: the front door serves a browser's page load, and closes a
            // handheld's connection at once; the connections here are untouched.
            frontDoor.Hold(std::move(socket));
            return;
        }
        places[*index] = std::make_unique<ClientPeer>(context, std::move(socket));
    }

    void OnWebSocket(QWebSocket* socket) {
        // A handshake that ended while networking was off (during Apply) gets no place either.
        const std::optional<std::size_t> index =
            networkEnabled ? PlaceFor(socket->peerAddress()) : std::nullopt;
        if (!index) {
            RefuseWebSocket(socket);
            return;
        }
        places[*index] = std::make_unique<ClientPeer>(context, socket);
    }

    const ServerSettings& settings;
    StatusReport& status;
    CaptureSession& capture;
    ClientRequests& requests;
    SignInThrottle throttle;
    // None until the run says where they are kept.
    PairingStores pairings;
    std::int64_t sentBytes = 0;
    PeerContext context;
    // Before the connections, which may hold WebSockets the door frees.
    FrontDoor frontDoor{[this](QWebSocket* socket) { OnWebSocket(socket); }};
    TlsDoor tlsDoor{[this](std::unique_ptr<QTcpSocket> socket) { Route(std::move(socket)); }};
    // On the dual-stack any address: IPv6 and IPv4 peers alike (IPv4 alone where the machine
    // has no IPv6).
    TlsListener listening;
    // The port asked for by the last ListenIfIdle, and the timer that tries it again.
    int listenPort = 0;
    platform::Timer listenRetry{[this] { Listen(); }};
    // The last attempt to listen failed; who hears when one works again.
    bool listenFailed = false;
    ListenWatcher* watcher = nullptr;
    // Until one of them signs in, a few connections wait side by side, so that a peer that never
    // signs in cannot keep the client out.
    std::array<std::unique_ptr<ClientPeer>, kMaxWaitingConnections> places;
    // Connections that gave their place away, freed from the event loop.
    std::vector<std::unique_ptr<ClientPeer>> ended;
    platform::Timer freeEnded{[this] { ended.clear(); }};
    bool networkEnabled = false;
};

ClientConnection::ClientConnection(const ServerSettings& settings, StatusReport& status,
                                   CaptureSession& capture, ClientRequests& requests)
    : state_(std::make_unique<ConnectionState>(settings, status, capture, requests)) {
    // The frame step sends through this connection, and only to a signed-in client.
    capture.SetClientLink(this);
    state_->frontDoor.ReportRefusalsTo(status);
    state_->tlsDoor.ReportFailuresTo(status);
    // A connection the front door took before its first byte came may turn out to be TLS.
    state_->frontDoor.HandTlsTo([state = state_.get()](std::unique_ptr<QTcpSocket> socket) {
        state->Route(std::move(socket));
    });
}

ClientConnection::~ClientConnection() {
    DisableNetwork();
    state_->capture.SetClientLink(nullptr);
}

bool ClientConnection::IsSignedIn() const {
    return IsConnected();
}

void ClientConnection::Send(const void* payload, std::uint32_t type, std::int32_t length) {
    if (ClientPeer* client = state_->Client(); state_->networkEnabled && client != nullptr) {
        client->SendPacket(payload, type, length);
    }
}

std::size_t ClientConnection::PendingSendBytes() const {
    const ClientPeer* client = state_->Client();
    return client != nullptr ? client->PendingSendBytes() : 0;
}

std::size_t ClientConnection::QueuedBytes() const {
    const ClientPeer* client = state_->Client();
    return client != nullptr ? client->QueuedBytes() : 0;
}

void ClientConnection::DropClient(const std::string& reason) {
    if (ClientPeer* client = state_->Client(); client != nullptr) {
        client->Drop(reason.c_str());
    }
}

bool ClientConnection::EnableNetwork() {
    state_->networkEnabled = true;
    return true;
}

void ClientConnection::DisableNetwork() {
    ConnectionState& state = *state_;
    for (const std::unique_ptr<ClientPeer>& peer : state.places) {
        if (peer) {
            peer->End();
        }
    }
    state.listening.close();
    state.listenRetry.Stop();
    state.networkEnabled = false;
}

void ClientConnection::ListenIfIdle(int port) {
    state_->listenPort = port;
    state_->Listen();
}

bool ClientConnection::IsNetworkEnabled() const {
    return state_->networkEnabled;
}

bool ClientConnection::IsConnected() const {
    return state_->Client() != nullptr;
}

bool ClientConnection::HasClientConnection() const {
    return ConnectionCount() > 0;
}

int ClientConnection::ConnectionCount() const {
    const auto& places = state_->places;
    return static_cast<int>(std::count_if(places.begin(), places.end(),
                                          [](const auto& peer) { return peer && peer->IsOpen(); }));
}

int ClientConnection::ListeningPort() const {
    const QTcpServer& listening = state_->listening;
    return listening.isListening() ? listening.serverPort() : 0;
}

std::string ClientConnection::ListenProblem() const {
    return state_->ListenProblem();
}

void ClientConnection::SetListenWatcher(ListenWatcher* watcher) {
    state_->watcher = watcher;
}

void ClientConnection::UseWebSecurity(const WebSecurity& security) {
    state_->tlsDoor.UseIdentity(security.tls);
    state_->frontDoor.SendPlainToHttps(security.tls.has_value() && !security.plainWeb);
}

bool ClientConnection::ServesTls() const {
    return state_->tlsDoor.Serves();
}

void ClientConnection::AllowHostsListedIn(std::filesystem::path file) {
    state_->frontDoor.AllowHostsListedIn(std::move(file));
}

void ClientConnection::KeepPairingsIn(const std::filesystem::path& folder) {
    state_->pairings = PairingStores::In(folder);
}

std::int64_t& ClientConnection::SentByteCounter() {
    return state_->sentBytes;
}

}  // namespace tavrix::server
