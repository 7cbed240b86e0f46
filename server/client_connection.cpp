#include "client_connection.h"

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

void OnAccept(CTavSocket& listening, int error);
void OnReceive(CTavSocket& connection, int error);
void OnClose(CTavSocket& connection, int error);
void EndConnection();

struct Connection;
Connection& State();

struct Connection {
    CTavSocket listening{SocketHandlers{.onAccept = OnAccept}, kMaxPayloadFromClient};
    CTavSocket connection{SocketHandlers{.onReceive = OnReceive, .onClose = OnClose},
                          kMaxPayloadFromClient};
    platform::Timer signInDeadline{[] {
        if (State().connection.IsOpen() && !State().connected) {
            ReportStatus("Client did not sign in within %i seconds.", kSignInDeadlineMs / 1000);
            EndConnection();
        }
    }};
    bool networkEnabled = false;
    bool connected = false;
    std::int64_t sentBytes = 0;
};

// Made on first use, after the Qt application exists. It installs the client link, through
// which the frame step sends to the connection socket, and only to a signed-in client.
Connection& State() {
    static std::unique_ptr<Connection> instance;
    if (!instance) {
        instance = std::make_unique<Connection>();
        instance->connection.SetSentByteCounter(&instance->sentBytes);
        ClientLink& link = TheClientLink();
        link.isSignedIn = [] { return IsConnected(); };
        link.send = [](const void* payload, std::uint32_t type, std::int32_t length) {
            Connection& state = State();
            if (state.networkEnabled && state.connected && state.connection.IsOpen()) {
                state.connection.SendPacket(payload, type, length);
            }
        };
        link.pendingSendBytes = [] { return State().connection.PendingSendBytes(); };
    }
    return *instance;
}

void NotifyConnectionEnd() {
    if (TheClientRequestHandlers().onConnectionEnd) {
        TheClientRequestHandlers().onConnectionEnd();
    }
}

void EndConnection() {
    Connection& state = State();
    state.signInDeadline.Stop();
    state.connection.CloseSocket();
    state.connected = false;
    NotifyConnectionEnd();
}

void OnAccept(CTavSocket& listening, int /*error*/) {
    Connection& state = State();
    if (state.connection.IsOpen()) {
        // One client at a time: the newcomer is closed at once, the existing one is untouched.
        CTavSocket refused(SocketHandlers{}, 0);
        listening.Accept(refused);
        refused.Close();
        return;
    }
    state.connection.SetOpen(true);
    if (!listening.Accept(state.connection)) {
        state.connection.SetOpen(false);
        return;
    }
    platform::DetectDeadPeer(state.connection.Handle(), kDeadPeerSeconds);
    state.signInDeadline.StartOnce(kSignInDeadlineMs);
    ReportStatus("Connected to client.");
}

void SignIn(const InitializationPayload& init) {
    Connection& state = State();
    captureState.pendingView = init.view;
    // Measured now: the desktop may have changed size since the grid was last built.
    const ServerReply reply = AnnounceGrid();
    captureState.viewPending = true;
    std::uint8_t bytes[sizeof(ServerReply)];
    WriteRecord(reply, bytes);
    state.connection.SendPacket(bytes, PTYPE_SERVERREPLY, sizeof(bytes));
    if (TheClientRequestHandlers().onSignIn) {
        TheClientRequestHandlers().onSignIn();
    }
    state.signInDeadline.Stop();
    state.connected = true;
}

void OnInitialization(const ReceivedMessage& message) {
    if (message.length != static_cast<std::int32_t>(sizeof(InitializationPayload))) {
        ReportStatus("Bad PTYPE_INITIALIZATION (%i)", message.length);
        EndConnection();
        return;
    }
    CTavSocket& connection = State().connection;
    if (serverSettings.password[0] == '\0') {
        connection.SendPacket("Server has no password set.", PTYPE_DROPMESSAGE, -1);
        EndConnection();
        return;
    }
    const auto init = ReadRecord<InitializationPayload>(message.payload.data());
    const Digest expected = PasswordDigest(serverSettings.password);
    if (!DigestsEqual(expected, init.digest)) {
        connection.SendPacket("Invalid password.", PTYPE_DROPMESSAGE, -1);
        EndConnection();
        return;
    }
    SignIn(init);
}

// The messages a signed-in client may send with a fixed length, and how each is reported when
// it breaks the rules.
void OnFixedLength(const ReceivedMessage& message, std::int32_t expectedLength,
                   const char* badReport, const std::function<void()>& act) {
    if (State().connected && message.length == expectedLength) {
        act();
        return;
    }
    ReportStatus(badReport, message.length);
    EndConnection();
}

void Dispatch(const ReceivedMessage& message) {
    Connection& state = State();
    const ClientRequestHandlers& handlers = TheClientRequestHandlers();
    switch (message.type) {
        case PTYPE_INITIALIZATION:
            OnInitialization(message);
            return;
        case PTYPE_CLIENTSETTINGS:
            OnFixedLength(message, sizeof(ViewRequest), "Bad PTYPE_CLIENTSETTINGS (%i)", [&] {
                captureState.pendingView = ReadRecord<ViewRequest>(message.payload.data());
                captureState.viewPending = true;
            });
            return;
        case PTYPE_REQUESTFULLSHOT:
            if (!state.connected) {
                ReportStatus("Bad PTYPE_REQUESTFULLSHOT");
                EndConnection();
            } else if (handlers.sendScreenPreview) {
                handlers.sendScreenPreview();
            }
            return;
        case PTYPE_MOUSEINPUT:
            OnFixedLength(message, sizeof(MouseInput), "Bad PTYPE_MOUSEINPUT (%i)", [&] {
                if (handlers.injectMouse) {
                    handlers.injectMouse(ReadRecord<MouseInput>(message.payload.data()));
                }
            });
            return;
        case PTYPE_KEYINPUT:
            OnFixedLength(message, sizeof(KeyInput), "Bad PTYPE_KEYINPUT (%i)", [&] {
                if (handlers.injectKey) {
                    handlers.injectKey(ReadRecord<KeyInput>(message.payload.data()));
                }
            });
            return;
        case PTYPE_VERIFYBLOCKS:
            if (!state.connected) {
                ReportStatus("PTYPE_VERIFYBLOCKS while not connected");
                EndConnection();
            } else if (message.length == BlockCount()) {
                VerifyBlocks(message.payload.data(), message.length);
            }
            return;
        case PTYPE_DROPMESSAGE:
            ReportStatusText(DropMessageText(message.payload));
            EndConnection();
            return;
        default:
            ReportStatus("Unknown message type (%i, %i)", static_cast<int>(message.type),
                         message.length);
            EndConnection();
            return;
    }
}

void OnReceive(CTavSocket& connection, int /*error*/) {
    ReceivedMessage message;
    switch (ReceiveMessage(connection, message)) {
        case ReceiveResult::NothingToRead:
        case ReceiveResult::AbandonedHeader:
            return;
        case ReceiveResult::TimedOut:
            ReportStatus("Timeout detected.");
            EndConnection();
            return;
        case ReceiveResult::TooLong:
            ReportStatus("Message too long (%i, %i)", static_cast<int>(message.type),
                         message.length);
            EndConnection();
            return;
        case ReceiveResult::Complete:
            Dispatch(message);
            return;
    }
}

void OnClose(CTavSocket& connection, int /*error*/) {
    Connection& state = State();
    state.signInDeadline.Stop();
    connection.CloseSocket();
    NotifyConnectionEnd();
    if (state.connected) {
        state.connected = false;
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
    const bool hadConnection = state.connection.IsOpen();
    state.signInDeadline.Stop();
    state.connection.CloseSocket();
    state.listening.CloseSocket();
    state.networkEnabled = false;
    state.connected = false;
    if (hadConnection) {
        NotifyConnectionEnd();
    }
}

void ListenIfIdle(int port) {
    Connection& state = State();
    if (!state.networkEnabled || state.connected || state.listening.IsOpen()) {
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
    return State().connected;
}

bool HasClientConnection() {
    return State().connection.IsOpen();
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
