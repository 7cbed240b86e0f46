#include "server_connection.h"

#include <cstring>
#include <memory>
#include <span>

#include "drop_message.h"
#include "message_socket.h"
#include "password_digest.h"
#include "remote_frame.h"
#include "user_notice.h"
#include "view_state.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

void OnReceive(CTavSocket& socket, int error);
void OnConnect(CTavSocket& socket, int error);
void OnClose(CTavSocket& socket, int error);

struct Connection {
    CTavSocket socket{
        SocketHandlers{.onReceive = OnReceive, .onConnect = OnConnect, .onClose = OnClose},
        kMaxPayloadFromServer};
    bool networkReady = false;
    bool connected = false;
    std::string host;      // of the attempt under way, for its report
    std::string password;  // of the attempt under way, to sign in with
};

// Made on first use, after the Qt application exists.
std::unique_ptr<Connection>& Instance() {
    static std::unique_ptr<Connection> instance;
    return instance;
}

Connection& State() {
    std::unique_ptr<Connection>& instance = Instance();
    if (!instance) {
        instance = std::make_unique<Connection>();
    }
    return *instance;
}

// A connection that has something to report is closed before the report: the message box runs
// a nested event loop, in which an open socket would go on being read and every further bad
// message would open another box inside the last one.
void CloseConnection() {
    State().socket.CloseSocket();
}

void SendInitialization() {
    ++viewState.sequence;
    InitializationPayload init{};
    const Digest digest = PasswordDigest(State().password);
    std::memcpy(init.digest, digest.data(), digest.size());
    // The first view always starts at the desktop's top-left corner.
    init.view =
        ViewRequest{0, 0, viewState.viewportWidth, viewState.viewportHeight, viewState.sequence, 0};
    std::uint8_t bytes[sizeof(InitializationPayload)];
    WriteRecord(init, bytes);
    State().socket.SendPacket(bytes, PTYPE_INITIALIZATION, sizeof(bytes));
}

// No grid is built from a reply outside the limits.
bool IsSoundReply(const ServerReply& reply) {
    return reply.blockSize >= kMinBlockSize && reply.blockSize <= kMaxBlockSize &&
           reply.desktopWidth >= 1 && reply.desktopWidth <= kMaxDesktopSide &&
           reply.desktopHeight >= 1 && reply.desktopHeight <= kMaxDesktopSide;
}

void OnServerReply(const ReceivedMessage& message) {
    if (message.length != static_cast<std::int32_t>(sizeof(ServerReply))) {
        CloseConnection();
        NotifyUser("Bad PTYPE_SERVERREPLY (%i)", message.length);
        return;
    }
    const auto reply = ReadRecord<ServerReply>(message.payload.data());
    if (!IsSoundReply(reply)) {
        CloseConnection();
        NotifyUser("Bad PTYPE_SERVERREPLY (block size %i, desktop %i x %i)", reply.blockSize,
                   reply.desktopWidth, reply.desktopHeight);
        return;
    }
    viewState.blockSize = reply.blockSize;
    viewState.desktopWidth = reply.desktopWidth;
    viewState.desktopHeight = reply.desktopHeight;
    viewState.useJpeg = reply.useJpeg;
    viewState.viewX = 0;
    viewState.viewY = 0;
    CreateFrame();
    State().connected = true;
}

// Block updates and previews: a header that names the length of the image behind it. Too short
// for the header ends the connection; a length that disagrees with the header is dropped.
template <class Header>
void OnImageMessage(const ReceivedMessage& message, const char* badReport,
                    void (*apply)(std::span<const std::uint8_t>)) {
    if (message.length < static_cast<std::int32_t>(sizeof(Header))) {
        CloseConnection();
        NotifyUser(badReport, message.length);
        return;
    }
    const auto header = ReadRecord<Header>(message.payload.data());
    if (std::int64_t{header.imageLength} + std::int64_t{sizeof(Header)} == message.length) {
        apply(message.payload);
    }
}

void OnBlockUpdate(const ReceivedMessage& message) {
    OnImageMessage<BlockUpdateHeader>(message, "Bad PTYPE_BLOCKUPDATE (%i)", ApplyBlockUpdate);
}

void OnScreenPreview(const ReceivedMessage& message) {
    OnImageMessage<PreviewHeader>(message, "Bad PTYPE_SCREENPREVIEW (%i)", ApplyScreenPreview);
}

void OnDropMessage(const ReceivedMessage& message) {
    CloseConnection();
    NotifyUserText(DropMessageText(message.payload));
}

struct Route {
    std::uint32_t type;
    void (*handle)(const ReceivedMessage& message);
};

constexpr Route kRoutes[] = {
    {PTYPE_SERVERREPLY, OnServerReply},
    {PTYPE_BLOCKUPDATE, OnBlockUpdate},
    {PTYPE_SCREENPREVIEW, OnScreenPreview},
    {PTYPE_DROPMESSAGE, OnDropMessage},
};

void Dispatch(const ReceivedMessage& message) {
    for (const Route& route : kRoutes) {
        if (route.type == message.type) {
            route.handle(message);
            return;
        }
    }
    CloseConnection();
    NotifyUser("Unknown message type (%i, %i)", static_cast<int>(message.type), message.length);
}

void OnReceive(CTavSocket& socket, int /*error*/) {
    ReceivedMessage message;
    switch (ReceiveMessage(socket, message)) {
        case ReceiveResult::NothingToRead:
        case ReceiveResult::AbandonedHeader:
            return;
        case ReceiveResult::TimedOut:
            CloseConnection();
            return;
        case ReceiveResult::TooLong:
            CloseConnection();
            NotifyUser("Message too long (%i, %i)", static_cast<int>(message.type), message.length);
            return;
        case ReceiveResult::Complete:
            Dispatch(message);
            return;
    }
}

void OnConnect(CTavSocket& socket, int error) {
    if (!socket.IsConnectPending()) {
        return;
    }
    socket.SetConnectPending(false);
    if (error != 0) {
        // Refused, unreachable or a host name without an address: there is no connection to
        // sign in on.
        socket.CloseSocket();
        NotifyUser("Connection to %s failed (%i).", State().host.c_str(), error);
        return;
    }
    SendInitialization();
}

void OnClose(CTavSocket& socket, int /*error*/) {
    Connection& state = State();
    socket.Close();
    if (state.connected) {
        state.connected = false;
        NotifyUser("Disconnected.");
    }
    if (socket.IsOpen()) {
        socket.CloseSocket();
    }
}

}  // namespace

bool EnableNetwork() {
    State().networkReady = true;
    return true;
}

void ConnectToServer(int port, const std::string& host, std::string_view password) {
    Connection& state = State();
    CTavSocket& socket = state.socket;
    if (!state.networkReady || state.connected || socket.IsOpen()) {
        return;
    }
    if (!socket.CreateStream(0)) {
        NotifyUser("Could not create socket on port %i.", port);
        return;
    }
    state.host = host;
    state.password = password;
    // An abandoned earlier attempt may have left the flag set.
    socket.SetConnectPending(false);
    // A port outside 1 … 65535 fails here as an invalid argument, never truncated.
    if (socket.ConnectTo(host, port)) {
        SendInitialization();
        return;
    }
    const int error = socket.LastError();
    if (platform::AsyncSocket::IsWouldBlock(error)) {
        socket.SetConnectPending(true);
        return;
    }
    socket.CloseSocket();
    NotifyUser("Connection to %s failed (%i).", host.c_str(), error);
}

bool IsSocketOpen() {
    return State().socket.IsOpen();
}

bool IsConnected() {
    return State().connected;
}

bool IsNetworkReady() {
    return State().networkReady;
}

void SendIfConnected(const void* payload, std::uint32_t type, std::int32_t length) {
    Connection& state = State();
    if (state.networkReady && state.connected && state.socket.IsOpen()) {
        state.socket.SendPacket(payload, type, length);
    }
}

void DisconnectFromServer() {
    Connection& state = State();
    if (state.socket.IsOpen()) {
        state.socket.CloseSocket();
    }
    state.networkReady = false;
    state.connected = false;
}

void ResetServerConnection() {
    DisconnectFromServer();
    State().socket.SetConnectPending(false);
    State().host.clear();
    State().password.clear();
}

}  // namespace tavrix::client
