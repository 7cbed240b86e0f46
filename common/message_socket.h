// The TCP connection through which both programs send and receive whole protocol messages: a
// QTcpSocket, its bytes cut into messages by the MessageFramer.
//
// Each program gives its sockets a table of handlers (SocketHandlers); the socket calls them on
// the program's one thread. A handler for readable data runs ReceiveMessage once per call; the
// socket calls it again while unread bytes are left.
//
// Receiving is resumable (message_framer.h): a message that arrives in pieces is completed over
// several calls, and a timer makes sure the handler runs when the rest of a started message is
// due, even if nothing more arrives.
//
// Sending never puts part of a message on the wire and stops: what the kernel does not take at
// once waits in the socket's write buffer and goes, in order, as the connection takes more.
#pragma once

#include <QObject>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_lookup.h"
#include "message_framer.h"
#include "timer.h"
#include "wire_protocol.h"

class QTcpSocket;

namespace tavrix {

class MessageSocket;

using SocketHandler = std::function<void(MessageSocket& socket, int error)>;

struct SocketHandlers {
    SocketHandler onReceive = {};
    // A connect started by ConnectTo has ended: error 0 means it stands.
    SocketHandler onConnect = {};
    // The peer has closed the connection, or it has failed.
    SocketHandler onClose = {};
    // The kernel has taken the last of the queued bytes: what waited for them may go now.
    SocketHandler onSendQueueDrained = {};
};

// Reads and drops what waits unread on a connection (at most a few pages), so that closing it
// does not make the kernel reset it and destroy what was just sent before the peer reads it.
void DiscardWaitingBytes(QTcpSocket& socket);

// The error a connect over TLS ends with when the peer did not answer the handshake as a TLS
// server does (it closed, sent something else, or nothing in time).
inline constexpr int kTlsHandshakeFailed = EPROTO;
// How long a TLS handshake may take once the connection stands.
inline constexpr int kTlsHandshakeDeadlineMs = 10000;

// Bytes written to the socket that the kernel has not taken yet: over TLS (a QSslSocket,
// encrypted) the encrypted bytes waiting under it too.
qint64 QueuedSendBytes(const QTcpSocket& socket);

// What waits for the peer of a connection: the socket's write buffer and what the kernel still
// holds unsent or unacknowledged.
std::size_t QueuedBytes(const QTcpSocket& socket);

class MessageSocket {
public:
    // maxPayloadLength: the largest payload this side can legitimately receive.
    MessageSocket(SocketHandlers handlers, std::int32_t maxPayloadLength);
    // Closes the connection, if one is held.
    ~MessageSocket();
    MessageSocket(const MessageSocket&) = delete;
    MessageSocket& operator=(const MessageSocket&) = delete;

    // A connection is held: its host being looked up, being made, or standing.
    bool IsOpen() const { return socket_ != nullptr || connecting_; }
    // The connection held, or null.
    QTcpSocket* Socket() const { return socket_.get(); }

    // Takes over a connected socket (one a server accepted), unread bytes and all, while none is
    // held.
    void Adopt(std::unique_ptr<QTcpSocket> socket);
    // Starts a connection to host, an IPv6 or IPv4 address ("::1", "[::1]", "127.0.0.1") or a
    // host name, whose addresses are looked up without holding up the event loop and tried in
    // turn. 0 when the connect goes on: its end comes through onConnect, with an errno value or a
    // name-lookup code (negative) when it failed. Otherwise the errno value of why it could not
    // start (EINVAL for a port outside 1 ... 65535, EISCONN while a connection is held).
    // overTls: the connection is a QSslSocket, and stands once its TLS handshake is done,
    // whatever certificate the peer shows (the caller looks at it, Socket()'s peerCertificate);
    // a handshake that fails ends the connect with kTlsHandshakeFailed.
    int ConnectTo(const std::string& host, int port, bool overTls = false);
    // Sends one message. length -1: payload is a zero-terminated text, sent with its zero byte.
    void SendPacket(const void* payload, std::uint32_t type, std::int32_t length);
    // Ends the connection; the queued bytes get one last chance to go out.
    void CloseSocket();
    // Hands the connection over to other code, unread bytes and all; null when none is held.
    std::unique_ptr<QTcpSocket> HandOver();

    // Bytes of earlier messages that the kernel has not taken yet.
    std::size_t PendingSendBytes() const;
    // Bytes of earlier messages that have not reached the peer yet, the kernel's queue included.
    std::size_t QueuedBytes() const;
    // Every message handed to SendPacket adds its whole size (header included) here.
    void SetSentByteCounter(std::int64_t* counter) { sentByteCounter_ = counter; }

private:
    friend ReceiveResult ReceiveMessage(MessageSocket& socket, ReceivedMessage& message);

    void Watch();
    void ConnectToNext();
    void OnLookedUp(int error, const platform::AddressTexts& addresses);
    void OnConnected();
    void OnEncrypted();
    void OnStands();
    void OnError();
    void OnFailed(int error);
    // The connection has ended: what it brought before is read first, then onClose is told.
    void OnGone();
    void OnReadyRead();
    void OnBytesWritten();
    // Keeps the deadline timer in step with the framer's deadline.
    void FollowDeadline();
    void OnDeadline();
    void Forget();

    SocketHandlers handlers_;
    MessageFramer framer_;
    // The receiver of every signal of the socket held and of posted calls: none reaches this
    // object after it is gone.
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QTcpSocket> socket_;
    bool connecting_ = false;
    // The connect under way is over TLS; its handshake has begun.
    bool overTls_ = false;
    bool handshaking_ = false;
    bool goneReported_ = false;
    // The addresses of the connect under way still to try, and its port.
    platform::AddressTexts addresses_;
    int port_ = 0;
    platform::HostLookup lookup_;
    platform::Timer deadlineTimer_;
    platform::Timer handshakeDeadline_;
    // False once this object is gone: a loop that calls handlers looks at it after each call.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool flushing_ = false;
    std::int64_t* sentByteCounter_ = nullptr;
};

// Reads at most one message from the socket; run once per onReceive call.
ReceiveResult ReceiveMessage(MessageSocket& socket, ReceivedMessage& message);

}  // namespace tavrix
