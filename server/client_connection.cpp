#include "client_connection.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "block_scheduler.h"
#include "capture_state.h"
#include "client_link.h"
#include "drop_message.h"
#include "message_socket.h"
#include "password_digest.h"
#include "server_settings.h"
#include "status_report.h"
#include "tcp_liveness.h"
#include "timer.h"

namespace tavrix::server {

namespace {

constexpr int kListenBacklog = 5;

struct ClientSocket;
void OnAccept(CTavSocket& listening, int error);
void OnReceive(ClientSocket& client);
void OnClose(ClientSocket& client);
void OnSendQueueDrained(ClientSocket& client);
void OnSignInDeadline(ClientSocket& client);

// An accepted connection: one that waits for its sign-in, or the signed-in client's.
struct ClientSocket {
    CTavSocket socket{SocketHandlers{.onReceive = [this](CTavSocket&, int) { OnReceive(*this); },
                                     .onClose = [this](CTavSocket&, int) { OnClose(*this); },
                                     .onSendQueueDrained =
                                         [this](CTavSocket&, int) { OnSendQueueDrained(*this); }},
                      kMaxPayloadFromClient};
    platform::Timer signInDeadline{[this] { OnSignInDeadline(*this); }};
};

struct Connection {
    CTavSocket listening{SocketHandlers{.onAccept = OnAccept}, kMaxPayloadFromClient};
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

// Made on first use, after the Qt application exists. It installs the client link, through
// which the frame step sends to the connection socket, and only to a signed-in client.
Connection& State() {
    static std::unique_ptr<Connection> instance;
    if (!instance) {
        instance = std::make_unique<Connection>();
        for (ClientSocket& client : instance->sockets) {
            client.socket.SetSentByteCounter(&instance->sentBytes);
        }
        ClientLink& link = TheClientLink();
        link.isSignedIn = [] { return IsConnected(); };
        link.send = [](const void* payload, std::uint32_t type, std::int32_t length) {
            Connection& state = State();
            if (state.networkEnabled && state.client != nullptr && state.client->socket.IsOpen()) {
                state.client->socket.SendPacket(payload, type, length);
            }
        };
        link.pendingSendBytes = [] {
            const ClientSocket* client = State().client;
            return client != nullptr ? client->socket.PendingSendBytes() : 0;
        };
    }
    return *instance;
}

void NotifyConnectionEnd() {
    if (TheClientRequestHandlers().onConnectionEnd) {
        TheClientRequestHandlers().onConnectionEnd();
    }
}

void EndConnection(ClientSocket& client) {
    Connection& state = State();
    client.signInDeadline.Stop();
    client.socket.CloseSocket();
    if (state.client == &client) {
        state.client = nullptr;
        state.previewHeld = false;
    }
    NotifyConnectionEnd();
}

void OnSignInDeadline(ClientSocket& client) {
    if (client.socket.IsOpen() && State().client != &client) {
        ReportStatus("Client did not sign in within %i seconds.", kSignInDeadlineMs / 1000);
        EndConnection(client);
    }
}

// A socket for a newcomer: none while a client is signed in or the waiting places are taken.
ClientSocket* FreeSocket() {
    Connection& state = State();
    if (state.client != nullptr) {
        return nullptr;
    }
    for (ClientSocket& client : state.sockets) {
        if (!client.socket.IsOpen()) {
            return &client;
        }
    }
    return nullptr;
}

void OnAccept(CTavSocket& listening, int /*error*/) {
    ClientSocket* client = FreeSocket();
    if (client == nullptr) {
        // The newcomer is closed at once; the connections there are untouched.
        CTavSocket refused(SocketHandlers{}, 0);
        listening.Accept(refused);
        refused.Close();
        return;
    }
    client->socket.SetOpen(true);
    if (!listening.Accept(client->socket)) {
        client->socket.SetOpen(false);
        return;
    }
    platform::DetectDeadPeer(client->socket.Handle(), kDeadPeerSeconds);
    client->signInDeadline.StartOnce(kSignInDeadlineMs);
    ReportStatus("Connected to client.");
}

// The first connection to sign in is the client; the others still waiting are closed.
void SignIn(ClientSocket& client, const InitializationPayload& init) {
    Connection& state = State();
    for (ClientSocket& other : state.sockets) {
        if (&other != &client && other.socket.IsOpen()) {
            EndConnection(other);
        }
    }
    captureState.pendingView = init.view;
    // Measured now: the desktop may have changed size since the grid was last built.
    const ServerReply reply = AnnounceGrid();
    captureState.viewPending = true;
    std::uint8_t bytes[sizeof(ServerReply)];
    WriteRecord(reply, bytes);
    client.socket.SendPacket(bytes, PTYPE_SERVERREPLY, sizeof(bytes));
    if (TheClientRequestHandlers().onSignIn) {
        TheClientRequestHandlers().onSignIn();
    }
    client.signInDeadline.Stop();
    state.client = &client;
}

void OnInitialization(ClientSocket& client, const ReceivedMessage& message) {
    if (message.length != static_cast<std::int32_t>(sizeof(InitializationPayload))) {
        ReportStatus("Bad PTYPE_INITIALIZATION (%i)", message.length);
        EndConnection(client);
        return;
    }
    if (serverSettings.password[0] == '\0') {
        client.socket.SendPacket("Server has no password set.", PTYPE_DROPMESSAGE, -1);
        EndConnection(client);
        return;
    }
    const auto init = ReadRecord<InitializationPayload>(message.payload.data());
    const Digest expected = PasswordDigest(serverSettings.password);
    if (!DigestsEqual(expected, init.digest)) {
        client.socket.SendPacket("Invalid password.", PTYPE_DROPMESSAGE, -1);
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
    if (State().client == &client && message.length == expectedLength) {
        act();
        return;
    }
    ReportStatus(badReport, message.length);
    EndConnection(client);
}

void OnRequestFullShot(ClientSocket& client) {
    Connection& state = State();
    const ClientRequestHandlers& handlers = TheClientRequestHandlers();
    if (state.client != &client) {
        ReportStatus("Bad PTYPE_REQUESTFULLSHOT");
        EndConnection(client);
    } else if (client.socket.PendingSendBytes() > 0) {
        // A client that does not read must not pile up previews: one waits for the queue.
        state.previewHeld = true;
    } else if (handlers.sendScreenPreview) {
        handlers.sendScreenPreview();
    }
}

void OnSendQueueDrained(ClientSocket& client) {
    Connection& state = State();
    const ClientRequestHandlers& handlers = TheClientRequestHandlers();
    if (state.client == &client && state.previewHeld) {
        state.previewHeld = false;
        if (handlers.sendScreenPreview) {
            handlers.sendScreenPreview();
        }
    }
}

void Dispatch(ClientSocket& client, const ReceivedMessage& message) {
    const bool signedIn = State().client == &client;
    const ClientRequestHandlers& handlers = TheClientRequestHandlers();
    switch (message.type) {
        case PTYPE_INITIALIZATION:
            OnInitialization(client, message);
            return;
        case PTYPE_CLIENTSETTINGS:
            OnFixedLength(
                client, message, sizeof(ViewRequest), "Bad PTYPE_CLIENTSETTINGS (%i)", [&] {
                    captureState.pendingView = ReadRecord<ViewRequest>(message.payload.data());
                    captureState.viewPending = true;
                });
            return;
        case PTYPE_REQUESTFULLSHOT:
            OnRequestFullShot(client);
            return;
        case PTYPE_MOUSEINPUT:
            OnFixedLength(client, message, sizeof(MouseInput), "Bad PTYPE_MOUSEINPUT (%i)", [&] {
                if (handlers.injectMouse) {
                    handlers.injectMouse(ReadRecord<MouseInput>(message.payload.data()));
                }
            });
            return;
        case PTYPE_KEYINPUT:
            OnFixedLength(client, message, sizeof(KeyInput), "Bad PTYPE_KEYINPUT (%i)", [&] {
                if (handlers.injectKey) {
                    handlers.injectKey(ReadRecord<KeyInput>(message.payload.data()));
                }
            });
            return;
        case PTYPE_VERIFYBLOCKS:
            if (!signedIn) {
                ReportStatus("PTYPE_VERIFYBLOCKS while not connected");
                EndConnection(client);
            } else if (message.length == BlockCount()) {
                VerifyBlocks(message.payload.data(), message.length);
            }
            return;
        case PTYPE_DROPMESSAGE:
            ReportStatusText(DropMessageText(message.payload));
            EndConnection(client);
            return;
        default:
            ReportStatus("Unknown message type (%i, %i)", static_cast<int>(message.type),
                         message.length);
            EndConnection(client);
            return;
    }
}

void OnReceive(ClientSocket& client) {
    ReceivedMessage message;
    switch (ReceiveMessage(client.socket, message)) {
        case ReceiveResult::NothingToRead:
        case ReceiveResult::AbandonedHeader:
            return;
        case ReceiveResult::TimedOut:
            ReportStatus("Timeout detected.");
            EndConnection(client);
            return;
        case ReceiveResult::TooLong:
            ReportStatus("Message too long (%i, %i)", static_cast<int>(message.type),
                         message.length);
            EndConnection(client);
            return;
        case ReceiveResult::Complete:
            Dispatch(client, message);
            return;
    }
}

void OnClose(ClientSocket& client) {
    const bool signedIn = State().client == &client;
    EndConnection(client);
    if (signedIn) {
        ReportStatus("Disconnected.");
    }
}

}  // namespace

ClientRequestHandlers& TheClientRequestHandlers() {
    static ClientRequestHandlers handlers;
    return handlers;
}

bool EnableNetwork() {
    State().networkEnabled = true;
    return true;
}

void DisableNetwork() {
    Connection& state = State();
    for (ClientSocket& client : state.sockets) {
        if (client.socket.IsOpen()) {
            EndConnection(client);
        }
    }
    state.listening.CloseSocket();
    state.networkEnabled = false;
}

void ListenIfIdle(int port) {
    Connection& state = State();
    if (!state.networkEnabled || state.client != nullptr || state.listening.IsOpen()) {
        return;
    }
    if (state.listening.CreateStream(port)) {
        state.listening.Listen(kListenBacklog);
    }
}

bool IsNetworkEnabled() {
    return State().networkEnabled;
}

bool IsConnected() {
    return State().client != nullptr;
}

bool HasClientConnection() {
    const auto& sockets = State().sockets;
    return std::any_of(sockets.begin(), sockets.end(),
                       [](const ClientSocket& client) { return client.socket.IsOpen(); });
}

int ListeningPort() {
    const CTavSocket& listening = State().listening;
    return listening.IsOpen() ? listening.LocalPort() : 0;
}

std::int64_t& SentByteCounter() {
    return State().sentBytes;
}

void ResetClientConnection() {
    DisableNetwork();
    State().sentBytes = 0;
}

}  // namespace tavrix::server
