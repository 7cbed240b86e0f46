#include "client_connection.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capture_session.h"
#include "drop_message.h"
#include "front_door.h"
#include "http_request.h"
#include "message_socket.h"
#include "password_digest.h"
#include "server_settings.h"
#include "status_report.h"
#include "tcp_liveness.h"
#include "timer.h"
#include "websocket_channel.h"

namespace tavrix::server {

namespace {

constexpr int kListenBacklog = 5;
// A port that cannot be listened on (taken, or not allowed) is tried again this often.
constexpr int kListenRetryMs = 250;

struct ClientSocket;
void OnAccept(ConnectionState& state, CTavSocket& listening);
void OnReceive(ClientSocket& client);
void OnClose(ClientSocket& client);
void OnSendQueueDrained(ClientSocket& client);
void OnSignInDeadline(ClientSocket& client);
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

    CTavSocket socket{SocketHandlers{.onReceive = [this](CTavSocket&, int) { OnReceive(*this); },
                                     .onClose = [this](CTavSocket&, int) { OnClose(*this); },
                                     .onSendQueueDrained =
                                         [this](CTavSocket&, int) { OnSendQueueDrained(*this); }},
                      kMaxPayloadFromClient};
    TcpChannel tcp{socket};
    std::optional<WebSocketChannel> web;
    // The first bytes of a TCP connection have been looked at: a browser's go to the front door.
    bool classified = false;
    platform::Timer signInDeadline{[this] { OnSignInDeadline(*this); }};
    ConnectionState* owner = nullptr;
};

void OnWebSocket(ConnectionState& state, QWebSocket* socket);

}  // namespace

// Everything a ClientConnection holds.
struct ConnectionState {
    ConnectionState(const ServerSettings& loaded, StatusReport& statusLine, CaptureSession& session,
                    ClientRequests& clientRequests)
        : settings(loaded), status(statusLine), capture(session), requests(clientRequests) {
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
    CTavSocket listening{
        SocketHandlers{.onAccept = [this](CTavSocket& socket, int) { OnAccept(*this, socket); }},
        kMaxPayloadFromClient};
    // The port asked for by the last ListenIfIdle, and the timer that tries it again.
    int listenPort = 0;
    platform::Timer listenRetry{[this] { Listen(*this); }};
    // Until one of them signs in, a few connections wait side by side, so that a peer that never
    // signs in cannot keep the client out.
    std::array<ClientSocket, kMaxWaitingConnections> sockets;
    // The signed-in client's socket; set exactly while the connected flag is.
    ClientSocket* client = nullptr;
    // A preview asked for while earlier messages were still queued: it goes once they are out.
    bool previewHeld = false;
    bool networkEnabled = false;
    std::int64_t sentBytes = 0;
};

namespace {

void EndConnection(ClientSocket& client) {
    ConnectionState& state = *client.owner;
    client.signInDeadline.Stop();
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
    if (!state.networkEnabled || state.client != nullptr || state.listening.IsOpen()) {
        return;
    }
    if (state.listening.CreateStream(state.listenPort)) {
        state.listening.Listen(kListenBacklog);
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

// A socket for a newcomer: none while a client is signed in or the waiting places are taken.
ClientSocket* FreeSocket(ConnectionState& state) {
    if (state.client != nullptr) {
        return nullptr;
    }
    for (ClientSocket& client : state.sockets) {
        if (!client.Channel().IsOpen()) {
            return &client;
        }
    }
    return nullptr;
}

void OnAccept(ConnectionState& state, CTavSocket& listening) {
    ClientSocket* client = FreeSocket(state);
    if (client == nullptr) {
        // No place for a client: the front door serves a browser's page load, and closes a
        // handheld's connection at once; the connections there are untouched.
        CTavSocket refused(SocketHandlers{}, 0);
        if (listening.Accept(refused)) {
            state.frontDoor.Hold(refused.Release());
        }
        return;
    }
    client->web.reset();
    client->classified = false;
    client->socket.SetOpen(true);
    if (!listening.Accept(client->socket)) {
        client->socket.SetOpen(false);
        return;
    }
    platform::DetectDeadPeer(client->socket.Handle(), kDeadPeerSeconds);
    // A browser's request is often there already: it goes to the front door unannounced.
    if (HandedToFrontDoor(*client)) {
        return;
    }
    client->signInDeadline.StartOnce(kSignInDeadlineMs);
    state.status.Report("Connected to client.");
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

void OnInitialization(ClientSocket& client, const ReceivedMessage& message) {
    if (message.length != static_cast<std::int32_t>(sizeof(InitializationPayload))) {
        client.owner->status.Report("Bad PTYPE_INITIALIZATION (%i)", message.length);
        EndConnection(client);
        return;
    }
    const ServerSettings& settings = client.owner->settings;
    if (settings.password[0] == '\0') {
        client.Channel().SendPacket("Server has no password set.", PTYPE_DROPMESSAGE, -1);
        EndConnection(client);
        return;
    }
    const auto init = ReadRecord<InitializationPayload>(message.payload.data());
    const Digest expected = PasswordDigest(settings.password);
    if (!DigestsEqual(expected, init.digest)) {
        client.Channel().SendPacket("Invalid password.", PTYPE_DROPMESSAGE, -1);
        EndConnection(client);
        return;
    }
    SignIn(client, init);
}

// The messages a signed-in client may send with a fixed length, and how each is reported when
// it breaks the rules.
void OnFixedLength(ClientSocket& client, const ReceivedMessage& message,
                   std::int32_t expectedLength, const char* badReport,
                   const std::function<void()>& act) {
    if (client.owner->client == &client && message.length == expectedLength) {
        act();
        return;
    }
    client.owner->status.Report(badReport, message.length);
    EndConnection(client);
}

void OnRequestFullShot(ClientSocket& client) {
    ConnectionState& state = *client.owner;
    if (state.client != &client) {
        client.owner->status.Report("Bad PTYPE_REQUESTFULLSHOT");
        EndConnection(client);
    } else if (client.Channel().PendingSendBytes() > 0) {
        // A client that does not read must not pile up previews: one waits for the queue.
        state.previewHeld = true;
    } else {
        state.requests.SendScreenPreview();
    }
}

void OnSendQueueDrained(ClientSocket& client) {
    ConnectionState& state = *client.owner;
    if (state.client == &client && state.previewHeld) {
        state.previewHeld = false;
        state.requests.SendScreenPreview();
    }
}

void Dispatch(ClientSocket& client, const ReceivedMessage& message) {
    const bool signedIn = client.owner->client == &client;
    ClientRequests& requests = client.owner->requests;
    CaptureSession& capture = client.owner->capture;
    switch (message.type) {
        case PTYPE_INITIALIZATION:
            OnInitialization(client, message);
            return;
        case PTYPE_CLIENTSETTINGS:
            OnFixedLength(
                client, message, sizeof(ViewRequest), "Bad PTYPE_CLIENTSETTINGS (%i)",
                [&] { capture.RequestView(ReadRecord<ViewRequest>(message.payload.data())); });
            return;
        case PTYPE_REQUESTFULLSHOT:
            OnRequestFullShot(client);
            return;
        case PTYPE_MOUSEINPUT:
            OnFixedLength(client, message, sizeof(MouseInput), "Bad PTYPE_MOUSEINPUT (%i)", [&] {
                requests.InjectMouse(ReadRecord<MouseInput>(message.payload.data()));
            });
            return;
        case PTYPE_KEYINPUT:
            OnFixedLength(client, message, sizeof(KeyInput), "Bad PTYPE_KEYINPUT (%i)", [&] {
                requests.InjectKey(ReadRecord<KeyInput>(message.payload.data()));
            });
            return;
        case PTYPE_VERIFYBLOCKS:
            if (!signedIn) {
                client.owner->status.Report("PTYPE_VERIFYBLOCKS while not connected");
                EndConnection(client);
            } else if (message.length == capture.BlockCount()) {
                capture.VerifyBlocks(message.payload.data(), message.length);
            }
            return;
        case PTYPE_DROPMESSAGE:
            client.owner->status.ReportText(DropMessageText(message.payload));
            EndConnection(client);
            return;
        default:
            client.owner->status.Report("Unknown message type (%i, %i)",
                                        static_cast<int>(message.type), message.length);
            EndConnection(client);
            return;
    }
}

// A browser's request on a TCP connection that waits for its sign-in: the connection goes to the
// front door, and its place is free again. The first byte decides, once it has come.
bool HandedToFrontDoor(ClientSocket& client) {
    if (client.web || client.classified) {
        return false;
    }
    std::uint8_t first = 0;
    if (client.socket.Peek(&first, 1) != 1) {
        return false;
    }
    client.classified = true;
    if (!StartsHttpRequest(first)) {
        return false;
    }
    client.signInDeadline.Stop();
    client.socket.SetOpen(false);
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
    ClientSocket* client = state.networkEnabled ? FreeSocket(state) : nullptr;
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
    state.listening.CloseSocket();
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
    const CTavSocket& listening = state_->listening;
    return listening.IsOpen() ? listening.LocalPort() : 0;
}

void ClientConnection::AllowHostsListedIn(std::filesystem::path file) {
    state_->frontDoor.AllowHostsListedIn(std::move(file));
}

std::int64_t& ClientConnection::SentByteCounter() {
    return state_->sentBytes;
}

}  // namespace tavrix::server
