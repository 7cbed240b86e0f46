// The server's connection manager: listening, letting a few connections wait for their sign-in
// in the waiting places and admitting the first that signs in as the one client, which the
// capture session sends through. Each connection is a ClientPeer (client_peer.h) with its phase.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "client_link.h"
#include "client_peer.h"
#include "client_requests.h"
#include "server_settings.h"
#include "status_report.h"
#include "web_security.h"
#include "wire_protocol.h"

namespace tavrix::server {

// Connections that may wait for their sign-in at once; further ones are turned away, as are all
// while a client is signed in.
inline constexpr int kMaxWaitingConnections = 4;

class CaptureSession;
struct ConnectionState;

// Hears when the listening socket opens at last, after its port could not be had.
class ListenWatcher {
public:
    virtual ~ListenWatcher() = default;
    virtual void OnListening() = 0;
};

// Built once the Qt application exists. While it lives, the capture session sends through it.
class ClientConnection final : public ClientLink {
public:
    // Reports what happens to its connections on `status`; the client's view requests and
    // version tables go to `capture`, its other requests to `requests`. All must outlive the
    // connection.
    ClientConnection(const ServerSettings& settings, StatusReport& status, CaptureSession& capture,
                     ClientRequests& requests);
    // Closes every socket.
    ~ClientConnection() override;
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    bool EnableNetwork();
    void DisableNetwork();
    // Opens the listening socket when networking is enabled, no client has signed in and none
    // is open. Port 0 listens on any free port (tests). A port that cannot be listened on is
    // tried again on a timer until it works or networking is disabled; the port is listened on
    // again as soon as the signed-in client goes.
    void ListenIfIdle(int port);

    bool IsNetworkEnabled() const;
    // The connected flag: a client has signed in on the current connection.
    bool IsConnected() const;
    // A client connection exists: signed in, or waiting for its sign-in.
    bool HasClientConnection() const;
    // The connections in the waiting places: classifying, waiting for their sign-in or signed in.
    int ConnectionCount() const;
    // The port the listening socket is bound to, or 0 when none is open.
    int ListeningPort() const;
    // Why nothing listens, for the status line: the port in use by another program, or the
    // error of the last attempt; empty while listening.
    std::string ListenProblem() const;
    // watcher hears of each listen that works after one that failed; nullptr for none. It must
    // outlive this connection or be taken away first.
    void SetListenWatcher(ListenWatcher* watcher);

    // How browsers and handhelds may speak TLS on the port, from the connections accepted from
    // now on. Until told, TLS is not spoken and the web is served plain.
    void UseWebSecurity(const WebSecurity& security);
    bool ServesTls() const;

    // The owner's list of further host names browsers may reach the server by (allowed_hosts.h).
    void AllowHostsListedIn(std::filesystem::path file);

    // The folder of the pairing codes and paired devices pages may sign in with; without it, a
    // page signs in by password only.
    void KeepPairingsIn(const std::filesystem::path& folder);

    // Bytes handed to the connection socket since the counter was last reset.
    std::int64_t& SentByteCounter();

    // The link the capture session sends through: to the signed-in client only.
    bool IsSignedIn() const override;
    void Send(const void* payload, std::uint32_t type, std::int32_t length) override;
    std::size_t PendingSendBytes() const override;
    std::size_t QueuedBytes() const override;
    void DropClient(const std::string& reason) override;

private:
    std::unique_ptr<ConnectionState> state_;
};

}  // namespace tavrix::server
