// One client connection, from its accept to its end: its channel (the TCP message socket, or a
// browser page's WebSocket), the one phase it is in, its sign-in deadline and the throttle's wait
// for its sign-in, and the dispatch of its messages through the message rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "message_channel.h"
#include "message_rules.h"
#include "message_socket.h"
#include "peer_key.h"
#include "timer.h"
#include "waiting_places.h"
#include "websocket_channel.h"
#include "wire_protocol.h"

class QHostAddress;
class QTcpSocket;
class QWebSocket;

namespace tavrix::server {

class CaptureSession;
class ClientPeer;
class ClientRequests;
class SignInThrottle;
struct PairingStores;
class StatusReport;
struct ServerSettings;

// A client that has not signed in this long after it connected is dropped.
inline constexpr int kSignInDeadlineMs = 10000;
// A connection whose peer vanished without closing is found dead after about this long.
inline constexpr int kDeadPeerSeconds = 30;

enum class PeerPhase {
    // A TCP connection whose first byte has not come: a handheld's, or a browser's request.
    Classifying,
    // A handheld's TCP connection or a page's WebSocket, before its sign-in.
    AwaitingSignIn,
    // The client: its sign-in succeeded.
    SignedIn,
    // Ended, or handed to the front door: its place is free.
    Closed,
};

// What a connection tells the connection manager that holds it.
class PeerOwner {
public:
    virtual ~PeerOwner() = default;
    // The first byte showed a browser's request or a TLS handshake: the manager takes the
    // socket back, unread, to route it.
    virtual void HandBack(std::unique_ptr<QTcpSocket> socket) = 0;
    // The connection's sign-in succeeded, and it becomes the client: the others still waiting
    // are ended.
    virtual void OnSigningIn(ClientPeer& peer) = 0;
    // The connection ended, by either side; wasClient: it was the signed-in client.
    virtual void OnEnded(ClientPeer& peer, bool wasClient) = 0;
};

// What every connection of the manager works with; all must outlive the connections.
struct PeerContext {
    const ServerSettings& settings;
    StatusReport& status;
    CaptureSession& capture;
    ClientRequests& requests;
    // Failed sign-ins per address, kept across the ends of connections.
    SignInThrottle& throttle;
    // The pairing codes and paired devices a page may sign in with.
    const PairingStores& pairings;
    std::int64_t& sentBytes;
    PeerOwner& owner;
};

class ClientPeer {
public:
    // An accepted TCP connection from peer. Bytes already there classify it at once; the manager
    // hands a browser's request that is there at the accept to the front door instead.
    ClientPeer(PeerContext& context, std::unique_ptr<QTcpSocket> socket);
    // A WebSocket the front door opened: our page's, which is sent a challenge of its own at once
    // and signs in by answering it.
    ClientPeer(PeerContext& context, QWebSocket* socket);
    // Closes what is still open, silently.
    ~ClientPeer();
    ClientPeer(const ClientPeer&) = delete;
    ClientPeer& operator=(const ClientPeer&) = delete;

    PeerPhase Phase() const { return phase_; }
    bool IsOpen() const { return phase_ != PeerPhase::Closed; }
    // Where it stands as PlaceForNewcomer weighs the connections.
    WaitingPlace Place() const;
    const std::string& AddressText() const { return addressText_; }

    // Sends to the peer through its channel, whatever its phase.
    void SendPacket(const void* payload, std::uint32_t type, std::int32_t length);
    std::size_t PendingSendBytes() const;
    std::size_t QueuedBytes() const;
    // Ends the connection without a word to the peer or the status line.
    void End();
    // Tells the peer why with PTYPE_DROPMESSAGE, then ends the connection.
    void Drop(const char* reason);

private:
    // The sign-in may wait: to be checked until its address's turn, or, having failed, for its
    // answer. Meanwhile the connection keeps its place, the first to give it away.
    enum class SignInWait { None, Check, Answer };
    // Why a sign-in failed, each answered after the throttle's wait.
    enum class SignInFailure { WrongPassword, DeviceNotPaired, PairingCodeRefused };
    struct Route;
    static const Route kRoutes[];

    // What both kinds of connection start with: who the peer is, and the sign-in deadline.
    ClientPeer(PeerContext& context, const QHostAddress& peer, const char* kind);

    MessageChannel& Channel();
    const MessageChannel& Channel() const;
    void SetPhase(PeerPhase phase);
    // Looks at the first byte of a TCP connection, once it has come; false when the front door
    // took the connection.
    bool Classify();
    void AwaitSignIn();
    void OnReceive();
    void OnClose();
    void OnBreach(const std::string& report);
    void OnSendQueueDrained();
    void OnSignInDeadline();
    void OnSignInWaitOver();
    void Dispatch(const ReceivedMessage& message);
    void CheckSignIn();
    // Whether the held sign-in proves what it claims: a failure, or none when it does or when
    // the server's own trouble has dropped the connection. A pairing that worked has told the
    // page its device meanwhile. The page's are in page_sign_in.cpp.
    std::optional<SignInFailure> CheckPassword() const;
    std::optional<SignInFailure> CheckAnswer();
    std::optional<SignInFailure> CheckDevice();
    std::optional<SignInFailure> PairDevice();
    // The held answer's proof is HMAC-SHA256 of the challenge keyed by key.
    bool Proves(std::span<const std::uint8_t> key) const;
    void RefuseSignIn(SignInFailure failure);
    void WaitWithSignIn(SignInWait wait, std::uint32_t ms);
    void SignIn();

    void OnInitialization(const ReceivedMessage& message);
    void OnSignInAnswer(const ReceivedMessage& message);
    // Holds a sign-in for CheckSignIn, unless another waits or the server has no password.
    bool HoldSignIn();
    void OnViewRequest(const ReceivedMessage& message);
    void OnPreviewRequest(const ReceivedMessage& message);
    void OnMouseInput(const ReceivedMessage& message);
    void OnKeyInput(const ReceivedMessage& message);
    void OnWheelInput(const ReceivedMessage& message);
    void OnKeysymInput(const ReceivedMessage& message);
    void OnClipboardText(const ReceivedMessage& message);
    // Whether the signed-in session's grant named the feature.
    bool Granted(std::uint16_t feature) const { return (granted_ & feature) != 0; }
    void OnVersionTable(const ReceivedMessage& message);
    void OnPeerDropped(const ReceivedMessage& message);

    PeerContext& context_;
    PeerPhase phase_ = PeerPhase::Classifying;
    // Who the peer is, its address as reports name it, and the tick it took its place at.
    PeerKey address_;
    std::string addressText_;
    std::uint32_t since_ = 0;
    const char* kind_;  // "TCP" or "WebSocket", for the diagnostics
    platform::Timer signInDeadline_;
    SignInWait signInWait_ = SignInWait::None;
    // The sign-in being checked: the handheld's digest, or the page's answer to its challenge.
    ViewRequest heldView_{};
    InitializationPayload heldSignIn_{};
    SignInAnswer heldAnswer_{};
    SignInFailure failure_ = SignInFailure::WrongPassword;
    // A page's challenge, made as its WebSocket opened; answered at most once.
    SignInChallenge challenge_{};
    bool challengeAnswered_ = false;
    platform::Timer signInWaitOver_;
    // A preview asked for while earlier messages were still queued: it goes once they are out,
    // at the size the last such request asked for.
    bool previewHeld_ = false;
    std::optional<PreviewRequest> heldPreviewSize_;
    // What the last sign-in negotiated: the session and the features its grant named.
    Session session_ = Session::Base;
    std::uint16_t granted_ = 0;
    // The channel: over TCP the message socket under it, else the WebSocket's.
    std::unique_ptr<MessageSocket> socket_;
    std::optional<TcpChannel> tcp_;
    std::optional<WebSocketChannel> web_;
};

}  // namespace tavrix::server
