#include "client_connection.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include "capture_session.h"
#include "drop_message.h"
#include "front_door.h"
#include "http_request.h"
#include "message_rules.h"
#include "message_socket.h"
#include "password_digest.h"
#include "peer_key.h"
#include "server_settings.h"
#include "sign_in_throttle.h"
#include "status_report.h"
#include "tcp_liveness.h"
#include "tick_count.h"
#include "timer.h"
#include "waiting_places.h"
#include "websocket_channel.h"

namespace tavrix::server {

namespace {

constexpr int kListenBacklog = 5;
// A port that cannot be listened on (taken, or not allowed) is tried again this often.
constexpr int kListenRetryMs = 250;

struct ClientSocket;
void OnAccept(ConnectionState& state);
void OnReceive(ClientSocket& client);
void OnClose(ClientSocket& client);
void OnSendQueueDrained(ClientSocket& client);
void OnSignInDeadline(ClientSocket& client);
void OnSignInWaitOver(ClientSocket& client);
void Listen(ConnectionState& state);

void OnBreach(ClientSocket& client, const std::string& report);
bool HandedToFrontDoor(ClientSocket& client);

// An accepted connection: one that waits for its sign-in, or the signed-in client's. It came
// over TCP, or through the front door as a WebSocket.
struct ClientSocket {
    MessageChannel& Channel() { return web ? static_cast<MessageChannel&>(*web) : tcp; }
    const MessageChannel& Channel() const {
        return web ? static_cast<const MessageChannel&>(*web) : tcp;
    }

    MessageSocket socket{
        SocketHandlers{
            .onReceive = [this](MessageSocket&, int) { OnReceive(*this); },
            .onClose = [this](MessageSocket&, int) { OnClose(*this); },
            .onSendQueueDrained = [this](MessageSocket&, int) { OnSendQueueDrained(*this); }},
        kMaxPayloadFromClient};
    TcpChannel tcp{socket};
    std::optional<WebSocketChannel> web;
    // The first bytes of a TCP connection have been looked at: a browser's go to the front door.
    bool classified = false;
    platform::Timer signInDeadline{[this] { OnSignInDeadline(*this); }};
    // Who the peer is, its address as reports name it, and the tick its connection took the
    // place at.
    PeerKey address;
    std::string addressText;
    std::uint32_t since = 0;
    // A sign-in may wait: to be checked until its address's turn, or, having failed, for its
    // answer. Meanwhile the connection keeps its place, the first to give it away.
    enum class SignInWait { None, Check, Answer };
    SignInWait signInWait = SignInWait::None;
    InitializationPayload heldSignIn{};
    platform::Timer signInWaitOver{[this] { OnSignInWaitOver(*this); }};
    ConnectionState* owner = nullptr;
};

void OnWebSocket(ConnectionState& state, QWebSocket* socket);

}  // namespace

// Everything a ClientConnection holds.
struct ConnectionState {
    ConnectionState(const ServerSettings& loaded, StatusReport& statusLine, CaptureSession& session,
                    ClientRequests& clientRequests)
        : settings(loaded), status(statusLine), capture(session), requests(clientRequests) {
        listening.setListenBacklogSize(kListenBacklog);
        QObject::connect(&listening, &QTcpServer::newConnection, [this] { OnAccept(*this); });
        for (ClientSocket& waiting : sockets) {
            waiting.owner = this;
            waiting.socket.SetSentByteCounter(&sentBytes);
        }
    }

    const ServerSettings& settings;
    StatusReport& status;
    CaptureSession& capture;
    ClientRequests& requests;
    // Before the sockets, which may hold WebSockets the door frees.
    FrontDoor frontDoor{[this](QWebSocket* socket) { OnWebSocket(*this, socket); }};
    // On the dual-stack any address: IPv6 and IPv4 peers alike (IPv4 alone where the machine
    // has no IPv6).
    QTcpServer listening;
    // The port asked for by the last ListenIfIdle, and the timer that tries it again.
    int listenPort = 0;
    platform::Timer listenRetry{[this] { Listen(*this); }};
    // Until one of them signs in, a few connections wait side by side, so that a peer that never
    // signs in cannot keep the client out.
    std::array<ClientSocket, kMaxWaitingConnections> sockets;
    // The signed-in client's socket; set exactly while the connected flag is.
    ClientSocket* client = nullptr;
    // Failed sign-ins per address, kept across the ends of connections.
    SignInThrottle throttle;
    // A preview asked for while earlier messages were still queued: it goes once they are out.
    bool previewHeld = false;
    bool networkEnabled = false;
    std::int64_t sentBytes = 0;
};

namespace {

void EndConnection(ClientSocket& client) {
    ConnectionState& state = *client.owner;
    client.signInDeadline.Stop();
    client.signInWaitOver.Stop();
    client.signInWait = ClientSocket::SignInWait::None;
    client.Channel().CloseSocket();
    const bool clientLeft = state.client == &client;
    if (clientLeft) {
        state.client = nullptr;
        state.previewHeld = false;
    }
    state.requests.OnConnectionEnd();
    if (clientLeft) {
        // The frame step forgets the client's view.
        state.capture.WakeFrameStep();
        Listen(state);
    }
}

// Opens the listening socket when networking is enabled, no client has signed in and none is
// open; a port that cannot be listened on is tried again on the retry timer.
void Listen(ConnectionState& state) {
    if (!state.networkEnabled || state.client != nullptr || state.listening.isListening()) {
        return;
    }
    // A port outside 16 bits is one that cannot be listened on, never a truncated one.
    if (state.listenPort >= 0 && state.listenPort <= 65535 &&
        state.listening.listen(QHostAddress::Any, static_cast<quint16>(state.listenPort))) {
        return;
    }
    state.listenRetry.StartOnce(kListenRetryMs);
}

void OnSignInDeadline(ClientSocket& client) {
    if (client.Channel().IsOpen() && client.owner->client != &client) {
        client.owner->status.Report("Client did not sign in within %i seconds.",
                                    kSignInDeadlineMs / 1000);
        EndConnection(client);
    }
}

// The waiting place for a newcomer from address: none while a client is signed in. When every
// place is taken, or its address holds its share of them, the connection that gives way to it is
// ended here.
ClientSocket* PlaceFor(ConnectionState& state, const QHostAddress& peer) {
    const PeerKey address = PeerKeyOf(peer);
    if (state.client != nullptr) {
        return nullptr;
    }
    std::array<WaitingPlace, kMaxWaitingConnections> places;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const ClientSocket& waiting = state.sockets[i];
        places[i] = {.taken = waiting.Channel().IsOpen(),
                     .address = waiting.address,
                     .since = waiting.since,
                     .signInWaits = waiting.signInWait != ClientSocket::SignInWait::None};
    }
    const int index = PlaceForNewcomer(places, address, platform::GetTickCount());
    if (index < 0) {
        return nullptr;
    }
    ClientSocket& place = state.sockets[static_cast<std::size_t>(index)];
    if (place.Channel().IsOpen()) {
        state.status.Report(
            "Closed a connection from %s that had not signed in, to make room for a newcomer.",
            place.addressText.c_str());
        EndConnection(place);
    }
    place.address = address;
    place.addressText = PeerText(peer);
    place.since = platform::GetTickCount();
    return &place;
}

void OnAccept(ConnectionState& state) {
    while (state.listening.hasPendingConnections()) {
        std::unique_ptr<QTcpSocket> incoming(state.listening.nextPendingConnection());
        incoming->setParent(nullptr);
        // A browser's request is often there already: it goes to the front door unannounced,
        // and takes no waiting place.
        incoming->waitForReadyRead(0);
        const QByteArray first = incoming->peek(1);
        const bool classified = !first.isEmpty();
        const bool request = classified && StartsHttpRequest(static_cast<std::uint8_t>(first[0]));
        ClientSocket* client = request ? nullptr : PlaceFor(state, incoming->peerAddress());
        if (client == nullptr) {
            // No place for a client: the front door serves a browser's page load, and closes a
            // handheld's connection at once; the connections there are untouched.
            state.frontDoor.Hold(std::move(incoming));
            continue;
        }
        client->web.reset();
        client->classified = classified;
        platform::DetectDeadPeer(static_cast<int>(incoming->socketDescriptor()), kDeadPeerSeconds);
        client->socket.Adopt(std::move(incoming));
        client->signInDeadline.StartOnce(kSignInDeadlineMs);
        state.status.Report("Connected to client.");
    }
}

// The first connection to sign in is the client; the others still waiting are closed.
void SignIn(ClientSocket& client, const InitializationPayload& init) {
    ConnectionState& state = *client.owner;
    for (ClientSocket& other : state.sockets) {
        if (&other != &client && other.Channel().IsOpen()) {
            EndConnection(other);
        }
    }
    // Measured now: the desktop may have changed size since the grid was last built.
    const ServerReply reply = state.capture.AnnounceGrid();
    state.capture.RequestView(init.view);
    std::uint8_t bytes[sizeof(ServerReply)];
    WriteRecord(reply, bytes);
    client.Channel().SendPacket(bytes, PTYPE_SERVERREPLY, sizeof(bytes));
    state.requests.OnSignIn();
    client.signInDeadline.Stop();
    state.client = &client;
}

void AnswerFailedSignIn(ClientSocket& client) {
    client.Channel().SendPacket("Invalid password.", PTYPE_DROPMESSAGE, -1);
    EndConnection(client);
}

// Waits before the held sign-in is checked, or before the answer to its failure; the wait, not
// the sign-in deadline, bounds the connection's stay meanwhile.
void WaitWithSignIn(ClientSocket& client, ClientSocket::SignInWait wait, std::uint32_t ms) {
    client.signInDeadline.Stop();
    client.signInWait = wait;
    client.signInWaitOver.StartOnce(static_cast<int>(ms));
}

// Checks the held sign-in once its address's failures let it be checked.
void CheckSignIn(ClientSocket& client) {
    ConnectionState& state = *client.owner;
    const std::uint32_t now = platform::GetTickCount();
    if (const std::uint32_t turn = state.throttle.WaitFor(client.address, now); turn > 0) {
        WaitWithSignIn(client, ClientSocket::SignInWait::Check, turn);
        return;
    }
    client.signInWait = ClientSocket::SignInWait::None;
    const Digest expected = PasswordDigest(state.settings.password);
    if (DigestsEqual(expected, client.heldSignIn.digest)) {
        state.throttle.RecordSuccess(client.address);
        // A desktop that went away is said at once, rather than shown as a view that never
        // changes.
        if (const std::string gone = state.capture.WhyDesktopGone(); !gone.empty()) {
            client.Channel().SendPacket(gone.c_str(), PTYPE_DROPMESSAGE, -1);
            EndConnection(client);
            return;
        }
        SignIn(client, client.heldSignIn);
        return;
    }
    const std::uint32_t answerWait = state.throttle.RecordFailure(client.address, now);
    const std::string& address = client.addressText;
    if (answerWait == 0) {
        state.status.Note("Wrong password from %s; answered at once.", address.c_str());
        AnswerFailedSignIn(client);
        return;
    }
    state.status.Note("Wrong password from %s; answered in %u s.", address.c_str(),
                      answerWait / 1000);
    WaitWithSignIn(client, ClientSocket::SignInWait::Answer, answerWait);
}

void OnSignInWaitOver(ClientSocket& client) {
    if (client.signInWait == ClientSocket::SignInWait::Answer) {
        AnswerFailedSignIn(client);
    } else if (client.signInWait == ClientSocket::SignInWait::Check) {
        CheckSignIn(client);
    }
}

void OnInitialization(ClientSocket& client, const ReceivedMessage& message) {
    const ServerSettings& settings = client.owner->settings;
    if (settings.password[0] == '\0') {
        client.Channel().SendPacket("Server has no password set.", PTYPE_DROPMESSAGE, -1);
        EndConnection(client);
        return;
    }
    // One sign-in at a time: another that comes while one waits is dropped.
    if (client.signInWait != ClientSocket::SignInWait::None) {
        return;
    }
    client.heldSignIn = ReadRecord<InitializationPayload>(message.payload.data());
    CheckSignIn(client);
}

void OnViewRequest(ClientSocket& client, const ReceivedMessage& message) {
    client.owner->capture.RequestView(ReadRecord<ViewRequest>(message.payload.data()));
}

void OnPreviewRequest(ClientSocket& client, const ReceivedMessage& /*message*/) {
    ConnectionState& state = *client.owner;
    if (client.Channel().PendingSendBytes() > 0) {
        // A client that does not read must not pile up previews: one waits for the queue.
        state.previewHeld = true;
    } else {
        state.requests.SendScreenPreview();
    }
}

void OnMouseInput(ClientSocket& client, const ReceivedMessage& message) {
    client.owner->requests.InjectMouse(ReadRecord<MouseInput>(message.payload.data()));
}

void OnKeyInput(ClientSocket& client, const ReceivedMessage& message) {
    client.owner->requests.InjectKey(ReadRecord<KeyInput>(message.payload.data()));
}

void OnVersionTable(ClientSocket& client, const ReceivedMessage& message) {
    CaptureSession& capture = client.owner->capture;
    if (message.length == capture.BlockCount()) {
        capture.VerifyBlocks(message.payload.data(), message.length);
    }
}

void OnPeerDropped(ClientSocket& client, const ReceivedMessage& message) {
    client.owner->status.ReportText(DropMessageText(message.payload));
    EndConnection(client);
}

void OnSendQueueDrained(ClientSocket& client) {
    ConnectionState& state = *client.owner;
    if (state.client == &client && state.previewHeld) {
        state.previewHeld = false;
        state.requests.SendScreenPreview();
    }
}

// The handlers of the messages the rules let through (message_rules.h).
struct Route {
    MessageHandler handler;
    void (*handle)(ClientSocket& client, const ReceivedMessage& message);
};
constexpr Route kRoutes[] = {
    {MessageHandler::SignIn, OnInitialization},
    {MessageHandler::ViewRequest, OnViewRequest},
    {MessageHandler::PreviewRequest, OnPreviewRequest},
    {MessageHandler::MouseInput, OnMouseInput},
    {MessageHandler::KeyInput, OnKeyInput},
    {MessageHandler::VersionTable, OnVersionTable},
    {MessageHandler::PeerDropped, OnPeerDropped},
};

void Dispatch(ClientSocket& client, const ReceivedMessage& message) {
    const bool signedIn = client.owner->client == &client;
    const MessageVerdict verdict =
        JudgeMessage(Sender::Client, message.type, message.length, signedIn);
    if (verdict.accepted == nullptr) {
        client.owner->status.ReportText(verdict.Report(message.type, message.length));
        EndConnection(client);
        return;
    }
    for (const Route& route : kRoutes) {
        if (route.handler == verdict.accepted->handler) {
            route.handle(client, message);
            return;
        }
    }
}

// A browser's request on a TCP connection that waits for its sign-in: the connection goes to the
// front door, and its place is free again. The first byte decides, once it has come.
bool HandedToFrontDoor(ClientSocket& client) {
    if (client.web || client.classified) {
        return false;
    }
    const QByteArray first = client.socket.Socket()->peek(1);
    if (first.isEmpty()) {
        return false;
    }
    client.classified = true;
    if (!StartsHttpRequest(static_cast<std::uint8_t>(first[0]))) {
        return false;
    }
    client.signInDeadline.Stop();
    client.owner->frontDoor.Hold(client.socket.Release());
    return true;
}

void OnReceive(ClientSocket& client) {
    if (HandedToFrontDoor(client)) {
        return;
    }
    ReceivedMessage message;
    switch (client.Channel().Receive(message)) {
        case ReceiveResult::NothingToRead:
        case ReceiveResult::AbandonedHeader:
            return;
        case ReceiveResult::TimedOut:
            client.owner->status.Report("Timeout detected.");
            EndConnection(client);
            return;
        case ReceiveResult::TooLong:
            client.owner->status.Report("Message too long (%i, %i)", static_cast<int>(message.type),
                                        message.length);
            EndConnection(client);
            return;
        case ReceiveResult::Complete:
            Dispatch(client, message);
            return;
    }
}

void OnBreach(ClientSocket& client, const std::string& report) {
    client.owner->status.ReportText(report);
    EndConnection(client);
}

void OnWebSocket(ConnectionState& state, QWebSocket* socket) {
    // A handshake that ended while networking was off (during Apply) gets no place either.
    ClientSocket* client = state.networkEnabled ? PlaceFor(state, socket->peerAddress()) : nullptr;
    if (client == nullptr) {
        RefuseWebSocket(socket);
        return;
    }
    client->web.emplace(
        socket,
        ChannelHandlers{
            .onReceive = [client] { OnReceive(*client); },
            .onClose = [client] { OnClose(*client); },
            .onSendQueueDrained = [client] { OnSendQueueDrained(*client); },
            .onBreach = [client](const std::string& report) { OnBreach(*client, report); }},
        &state.sentBytes);
    client->signInDeadline.StartOnce(kSignInDeadlineMs);
    state.status.Report("Connected to client.");
}

void OnClose(ClientSocket& client) {
    const bool signedIn = client.owner->client == &client;
    EndConnection(client);
    if (signedIn) {
        client.owner->status.Report("Disconnected.");
    }
}

}  // namespace

ClientConnection::ClientConnection(const ServerSettings& settings, StatusReport& status,
                                   CaptureSession& capture, ClientRequests& requests)
    : state_(std::make_unique<ConnectionState>(settings, status, capture, requests)) {
    // The frame step sends through this connection, and only to a signed-in client.
    capture.SetClientLink(this);
    state_->frontDoor.ReportRefusalsTo(status);
}

ClientConnection::~ClientConnection() {
    DisableNetwork();
    state_->capture.SetClientLink(nullptr);
}

bool ClientConnection::IsSignedIn() const {
    return IsConnected();
}

void ClientConnection::Send(const void* payload, std::uint32_t type, std::int32_t length) {
    const ConnectionState& state = *state_;
    if (state.networkEnabled && state.client != nullptr && state.client->Channel().IsOpen()) {
        state.client->Channel().SendPacket(payload, type, length);
    }
}

std::size_t ClientConnection::PendingSendBytes() const {
    const ClientSocket* client = state_->client;
    return client != nullptr ? client->Channel().PendingSendBytes() : 0;
}

void ClientConnection::DropClient(const std::string& reason) {
    if (ClientSocket* client = state_->client; client != nullptr) {
        client->Channel().SendPacket(reason.c_str(), PTYPE_DROPMESSAGE, -1);
        EndConnection(*client);
    }
}

bool ClientConnection::EnableNetwork() {
    state_->networkEnabled = true;
    return true;
}

void ClientConnection::DisableNetwork() {
    ConnectionState& state = *state_;
    for (ClientSocket& client : state.sockets) {
        if (client.Channel().IsOpen()) {
            EndConnection(client);
        }
    }
    state.listening.close();
    state.listenRetry.Stop();
    state.networkEnabled = false;
}

void ClientConnection::ListenIfIdle(int port) {
    state_->listenPort = port;
    Listen(*state_);
}

bool ClientConnection::IsNetworkEnabled() const {
    return state_->networkEnabled;
}

bool ClientConnection::IsConnected() const {
    return state_->client != nullptr;
}

bool ClientConnection::HasClientConnection() const {
    const auto& sockets = state_->sockets;
    return std::any_of(sockets.begin(), sockets.end(),
                       [](const ClientSocket& client) { return client.Channel().IsOpen(); });
}

int ClientConnection::ListeningPort() const {
    const QTcpServer& listening = state_->listening;
    return listening.isListening() ? listening.serverPort() : 0;
}

void ClientConnection::AllowHostsListedIn(std::filesystem::path file) {
    state_->frontDoor.AllowHostsListedIn(std::move(file));
}

std::int64_t& ClientConnection::SentByteCounter() {
    return state_->sentBytes;
}

}  // namespace tavrix::server
