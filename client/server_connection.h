// The handheld's end of the one connection to the server: connecting, signing in with the
// password's digest, handing the server's messages on, gating what the handheld sends, and
// ending the connection, with every problem reported to the user.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clipboard_exchange.h"
#include "known_servers.h"
#include "message_rules.h"
#include "message_socket.h"
#include "remote_frame.h"
#include "server_link.h"
#include "user_notice.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::client {

// What may wait for a server that does not take what the handheld sends: four times the
// largest message it sends, the clipboard's text or the version table of a grid with as many
// blocks as a block index can name. A queue that grows past it ends the connection.
inline constexpr std::size_t kMaxQueuedForServer =
    4 * (sizeof(MessageHeader) + std::max(static_cast<std::size_t>(kMaxBlockCount),
                                          sizeof(ClipboardHeader) + kMaxClipboardText));

// How the last connection to a server stood: over TLS, with the certificate's fingerprint, or
// plain; nothing while none has stood.
struct ConnectionSecurity {
    bool reached = false;
    bool encrypted = false;
    std::string fingerprint;
};

class ServerConnection : public ServerLink {
public:
    // Needs the Qt application. Networking starts disabled; what the server sends goes to view,
    // problems go to notices.
    ServerConnection(RemoteView& view, UserNotice& notices);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Networking may be used from now on; always true.
    bool EnableNetwork();

    // From now on every connect tries TLS first, and remembers each server's certificate in
    // `file` (known_servers.h): a server reached over TLS once is reached over TLS with the same
    // certificate or not at all; one that never was, and does not speak TLS, is reached plain.
    // Until given, connections are plain.
    void RememberServersIn(std::filesystem::path file);
    const ConnectionSecurity& Security() const { return security_; }

    // Starts a connection to host (an IPv6 or IPv4 address, "[::1]" too, or a host name) at port,
    // to sign in with password once connected. Does nothing while networking is not enabled, a
    // server has replied or the socket is open. Failures are reported and leave the socket closed.
    // A host name's lookup and a connect that cannot finish at once go on in the background, with
    // the socket open; their failures are reported when they end.
    void ConnectToServer(int port, const std::string& host, std::string_view password);

    // The connection socket is open: connecting, awaiting the reply or connected.
    bool IsSocketOpen() const;
    // What the connection speaks: the sign-in asks for a fast session, which a grant before the
    // server's reply makes it from that reply on; the base protocol otherwise.
    Session CurrentSession() const { return session_; }
    bool IsConnected() const override;
    std::uint16_t GrantedFeatures() const override;
    bool IsNetworkReady() const;

    // The clipboard text passed between the phone and the desktop on this connection.
    ClipboardExchange& Clipboard() { return clipboard_; }

    // A version table is left out while earlier messages still wait for a server that is
    // taking them, slowly: the next one follows with newer versions. A queue that grows past
    // kMaxQueuedForServer ends the connection with a notice.
    void SendIfConnected(const void* payload, std::uint32_t type, std::int32_t length) override;
    // Bytes of earlier messages that the server has not taken yet.
    std::size_t PendingSendBytes() const;

    // Closes the connection, if one is open, and disables networking. Reports nothing.
    void DisconnectFromServer();

private:
    // The handlers of the messages the rules let through (message_rules.h).
    struct Route {
        MessageHandler handler;
        void (ServerConnection::*handle)(const ReceivedMessage& message);
    };
    static const Route kRoutes[];

    void OnReceive(MessageSocket& socket);
    void OnConnect(MessageSocket& socket, int error);
    void OnClose(MessageSocket& socket);
    // Once a TLS connection stands: the certificate is the one remembered, or remembered now.
    bool AcceptCertificate();
    void CloseConnection();
    void SendInitialization();
    void Dispatch(const ReceivedMessage& message);
    void OnServerReply(const ReceivedMessage& message);
    void OnSessionGrant(const ReceivedMessage& message);
    void OnRectUpdate(const ReceivedMessage& message);
    template <class Header>
    void OnImageMessage(const ReceivedMessage& message,
                        void (RemoteView::*apply)(std::span<const std::uint8_t>));
    void OnBlockUpdate(const ReceivedMessage& message);
    void OnScreenPreview(const ReceivedMessage& message);
    void OnDropMessage(const ReceivedMessage& message);
    void OnClipboardText(const ReceivedMessage& message);
    // Of the bytes handed to the socket on this connection, those the kernel has taken.
    std::int64_t TakenBytes() const;

    RemoteView& view_;
    UserNotice& notices_;
    bool networkReady_ = false;
    bool connected_ = false;
    Session session_ = Session::Base;
    bool granted_ = false;        // a grant came while the sign-in awaited its reply
    std::uint16_t features_ = 0;  // what that grant names
    std::string host_;            // of the attempt under way, for its report
    std::string password_;        // of the attempt under way, to sign in with
    int port_ = 0;
    std::optional<KnownServers> knownServers_;
    // The attempt under way is over TLS; the fingerprint remembered for its server, if any.
    bool tryingTls_ = false;
    std::optional<std::string> pinned_;
    ConnectionSecurity security_;
    // Bytes handed to the socket on this connection, and how many of them had been taken when
    // the last version table was queued.
    std::int64_t handedBytes_ = 0;
    std::int64_t takenAtLastTable_ = 0;
    ClipboardExchange clipboard_{*this, notices_};
    // Last, so that its handlers find every other member in place until it is gone.
    MessageSocket socket_;
};

}  // namespace tavrix::client
