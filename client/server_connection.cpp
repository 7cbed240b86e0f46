#include "server_connection.h"

#include <QSslSocket>

#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "certificate_fingerprint.h"
#include "drop_message.h"
#include "message_rules.h"
#include "message_socket.h"
#include "password_digest.h"
#include "remote_frame.h"
#include "view_state.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::client {

// A connection that has something to report is closed before the report: the message box runs
// a nested event loop, in which an open socket would go on being read and every further bad
// message would open another box inside the last one.
void ServerConnection::CloseConnection() {
    socket_.CloseSocket();
}

void ServerConnection::SendInitialization() {
    InitializationPayload init{};
    const Digest digest = PasswordDigest(password_);
    std::memcpy(init.digest, digest.data(), digest.size());
    // The first view always starts at the desktop's top-left corner.
    init.view = view_.SignInView();
    // A server of the base protocol ignores the ask and replies as ever.
    init.view.reserved = kFastSessionAsk;
    session_ = Session::Asking;
    granted_ = false;
    features_ = 0;
    clipboard_.StartConnection();
    std::uint8_t bytes[sizeof(InitializationPayload)];
    WriteRecord(init, bytes);
    socket_.SendPacket(bytes, PTYPE_INITIALIZATION, sizeof(bytes));
}

namespace {

// No grid is built from a reply outside the limits, nor one with blocks that no block index
// can name.
bool IsSoundReply(const ServerReply& reply) {
    return reply.blockSize >= kMinBlockSize && reply.blockSize <= kMaxBlockSize &&
           reply.desktopWidth >= 1 && reply.desktopWidth <= kMaxDesktopSide &&
           reply.desktopHeight >= 1 && reply.desktopHeight <= kMaxDesktopSide &&
           BlockGrid::For(reply.desktopWidth, reply.desktopHeight, reply.blockSize).Count() <=
               kMaxBlockCount;
}

}  // namespace

void ServerConnection::OnServerReply(const ReceivedMessage& message) {
    const auto reply = ReadRecord<ServerReply>(message.payload.data());
    if (!IsSoundReply(reply)) {
        CloseConnection();
        notices_.NotifyUser("Bad PTYPE_SERVERREPLY (block size %i, desktop %i x %i)",
                            reply.blockSize, reply.desktopWidth, reply.desktopHeight);
        return;
    }
    // The reply of the sign-in decides the session; a later one (a new desktop size) keeps it.
    if (!connected_) {
        session_ = granted_ ? Session::Fast : Session::Base;
    }
    view_.TakeServerReply(reply, session_ == Session::Fast, features_);
    connected_ = true;
}

// Version 1 names no features; a later version's bits beyond those known are left unused.
void ServerConnection::OnSessionGrant(const ReceivedMessage& message) {
    const auto grant = ReadRecord<SessionGrant>(message.payload.data());
    granted_ = true;
    features_ = grant.version >= 2 ? grant.features : 0;
}

void ServerConnection::OnRectUpdate(const ReceivedMessage& message) {
    view_.ApplyRectUpdate(message.payload);
}

// Block updates and previews: a header that names the length of the image behind it (the rules
// let none through that is too short for it). A length that disagrees with the header is dropped.
template <class Header>
void ServerConnection::OnImageMessage(const ReceivedMessage& message,
                                      void (RemoteView::*apply)(std::span<const std::uint8_t>)) {
    const auto header = ReadRecord<Header>(message.payload.data());
    if (std::int64_t{header.imageLength} + std::int64_t{sizeof(Header)} == message.length) {
        (view_.*apply)(message.payload);
    }
}

void ServerConnection::OnBlockUpdate(const ReceivedMessage& message) {
    OnImageMessage<BlockUpdateHeader>(message, &RemoteView::ApplyBlockUpdate);
}

void ServerConnection::OnScreenPreview(const ReceivedMessage& message) {
    OnImageMessage<PreviewHeader>(message, &RemoteView::ApplyScreenPreview);
}

void ServerConnection::OnDropMessage(const ReceivedMessage& message) {
    CloseConnection();
    notices_.NotifyUserText(DropMessageText(message.payload));
}

void ServerConnection::OnClipboardText(const ReceivedMessage& message) {
    if (!clipboard_.TakeDesktopText(message.payload)) {
        CloseConnection();
        notices_.NotifyUser("Bad PTYPE_CLIPBOARDTEXT (%i)", message.length);
    }
}

const ServerConnection::Route ServerConnection::kRoutes[] = {
    {MessageHandler::ServerReply, &ServerConnection::OnServerReply},
    {MessageHandler::BlockUpdate, &ServerConnection::OnBlockUpdate},
    {MessageHandler::ScreenPreview, &ServerConnection::OnScreenPreview},
    {MessageHandler::PeerDropped, &ServerConnection::OnDropMessage},
    {MessageHandler::SessionGrant, &ServerConnection::OnSessionGrant},
    {MessageHandler::RectUpdate, &ServerConnection::OnRectUpdate},
    {MessageHandler::ClipboardText, &ServerConnection::OnClipboardText},
};

void ServerConnection::Dispatch(const ReceivedMessage& message) {
    const MessageVerdict verdict =
        JudgeMessage(Sender::Server, message.type, message.length, connected_, session_);
    if (verdict.accepted == nullptr) {
        CloseConnection();
        notices_.NotifyUserText(verdict.Report(message.type, message.length));
        return;
    }
    for (const Route& route : kRoutes) {
        if (route.handler == verdict.accepted->handler) {
            (this->*route.handle)(message);
            return;
        }
    }
}

void ServerConnection::OnReceive(MessageSocket& socket) {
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
            notices_.NotifyUser("Message too long (%i, %i)", static_cast<int>(message.type),
                                message.length);
            return;
        case ReceiveResult::Complete:
            Dispatch(message);
            return;
    }
}

void ServerConnection::OnConnect(MessageSocket& socket, int error) {
    if (error == kTlsHandshakeFailed && std::exchange(tryingTls_, false)) {
        if (pinned_) {
            notices_.NotifyUser(
                "%s port %i did not answer over TLS, though TavrixMobile reached it over TLS "
                "before: it does not connect to it unencrypted. If the server was changed on "
                "purpose, remove its line from %s.",
                host_.c_str(), port_, knownServers_->File().c_str());
            return;
        }
        // A server that speaks no TLS: again, plain.
        if (const int again = socket_.ConnectTo(host_, port_); again != 0) {
            notices_.NotifyUser("Connection to %s failed (%i).", host_.c_str(), again);
        }
        return;
    }
    if (error != 0) {
        // Refused, unreachable or a host name without an address: there is no connection to
        // sign in on.
        socket.CloseSocket();
        notices_.NotifyUser("Connection to %s failed (%i).", host_.c_str(), error);
        return;
    }
    if (tryingTls_ && !AcceptCertificate()) {
        return;
    }
    security_.reached = true;
    SendInitialization();
}

bool ServerConnection::AcceptCertificate() {
    const auto* tls = qobject_cast<const QSslSocket*>(socket_.Socket());
    const std::string fingerprint =
        tls != nullptr ? CertificateFingerprint(tls->peerCertificate()) : std::string();
    if (pinned_ && *pinned_ != fingerprint) {
        CloseConnection();
        notices_.NotifyUser(
            "The server's certificate changed: %s port %i shows SHA-256 %s, not %s as when "
            "TavrixMobile first reached it. Someone may be in between, so TavrixMobile does not "
            "connect. If you changed the server's certificate yourself, remove its line from %s.",
            host_.c_str(), port_, fingerprint.c_str(), pinned_->c_str(),
            knownServers_->File().c_str());
        return false;
    }
    if (!pinned_) {
        // A first meeting: this certificate is the server's from now on.
        std::string problem;
        if (!knownServers_->Remember(host_, port_, fingerprint, problem)) {
            std::fprintf(stderr, "TavrixMobile: %s\n", problem.c_str());
        }
    }
    security_.encrypted = true;
    security_.fingerprint = fingerprint;
    return true;
}

void ServerConnection::OnClose(MessageSocket& socket) {
    socket.CloseSocket();
    session_ = Session::Base;
    if (connected_) {
        connected_ = false;
        notices_.NotifyUser("Disconnected.");
    }
}

ServerConnection::ServerConnection(RemoteView& view, UserNotice& notices)
    : view_(view),
      notices_(notices),
      socket_(
          SocketHandlers{
              .onReceive = [this](MessageSocket& socket, int /*error*/) { OnReceive(socket); },
              .onConnect = [this](MessageSocket& socket, int error) { OnConnect(socket, error); },
              .onClose = [this](MessageSocket& socket, int /*error*/) { OnClose(socket); }},
          kMaxPayloadFromServer) {
    socket_.SetSentByteCounter(&handedBytes_);
}

bool ServerConnection::EnableNetwork() {
    networkReady_ = true;
    return true;
}

void ServerConnection::RememberServersIn(std::filesystem::path file) {
    knownServers_.emplace(std::move(file));
}

void ServerConnection::ConnectToServer(int port, const std::string& host,
                                       std::string_view password) {
    if (!networkReady_ || connected_ || socket_.IsOpen()) {
        return;
    }
    host_ = host;
    password_ = password;
    port_ = port;
    handedBytes_ = 0;
    takenAtLastTable_ = 0;
    security_ = {};
    pinned_.reset();
    tryingTls_ = knownServers_.has_value();
    if (tryingTls_) {
        std::string problem;
        pinned_ = knownServers_->FingerprintOf(host, port, problem);
        if (!problem.empty()) {
            notices_.NotifyUserText(problem +
                                    " Without it TavrixMobile cannot tell whether the server is "
                                    "the one it knows, so it does not connect.");
            return;
        }
    }
    // A port outside 1 ... 65535 fails here as an invalid argument, never truncated. A connect
    // that goes on reports its end through OnConnect.
    if (const int error = socket_.ConnectTo(host, port, tryingTls_); error != 0) {
        notices_.NotifyUser("Connection to %s failed (%i).", host.c_str(), error);
    }
}

bool ServerConnection::IsSocketOpen() const {
    return socket_.IsOpen();
}

bool ServerConnection::IsConnected() const {
    return connected_;
}

std::uint16_t ServerConnection::GrantedFeatures() const {
    return connected_ && session_ == Session::Fast ? features_ : 0;
}

bool ServerConnection::IsNetworkReady() const {
    return networkReady_;
}

std::int64_t ServerConnection::TakenBytes() const {
    return handedBytes_ - static_cast<std::int64_t>(socket_.PendingSendBytes());
}

void ServerConnection::SendIfConnected(const void* payload, std::uint32_t type,
                                       std::int32_t length) {
    if (!networkReady_ || !connected_ || !socket_.IsOpen()) {
        return;
    }
    // A slow link gets no version tables piled up behind one another. A server that has taken
    // nothing since the last one gets the next all the same, so that its queue reaches the cap
    // and the user hears of it.
    const bool table = type == PTYPE_VERIFYBLOCKS;
    if (table && socket_.PendingSendBytes() > 0 && TakenBytes() > takenAtLastTable_) {
        return;
    }
    socket_.SendPacket(payload, type, length);
    if (table) {
        takenAtLastTable_ = TakenBytes();
    }
    if (socket_.PendingSendBytes() > kMaxQueuedForServer) {
        CloseConnection();
        notices_.NotifyUser("The server does not read what is sent.");
    }
}

std::size_t ServerConnection::PendingSendBytes() const {
    return socket_.PendingSendBytes();
}

void ServerConnection::DisconnectFromServer() {
    if (socket_.IsOpen()) {
        socket_.CloseSocket();
    }
    networkReady_ = false;
    connected_ = false;
    session_ = Session::Base;
}

}  // namespace tavrix::client
