// Watches the connection under a browser's WebSocket for what Qt lets through. Qt reads the
// client's frames and answers every ping by itself, into the connection's write buffer, with no
// signal for either, so the guard sits beside it on the connection: it looks at each frame's
// header before Qt reads the frame (a frame without a mask closes the WebSocket with a protocol
// error) and, after Qt has read, at what waits to be sent (a peer that sends and never reads
// what it is answered is dropped). It watches from the moment the WebSocket opens, whoever holds
// it then: the front door, a waiting place, the signed-in client, or a close under way.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <string>

#include "client_frame_scan.h"
#include "wire_protocol.h"

class QTcpSocket;
class QWebSocket;

namespace tavrix::server {

// What may wait to be sent to a WebSocket peer beyond the messages the server sent it since its
// queue was last empty (Qt's answers to its pings and closes): as much as one message a client
// may send. A browser sends no pings of its own; a peer that sends this many and reads none of
// the answers is not one.
inline constexpr qint64 kMaxPeerAnswerBytes = kMaxPayloadFromClient;

inline constexpr const char* kUnmaskedFrameReport = "WebSocket frame without a mask refused.";
inline constexpr const char* kNotReadingReport = "The client does not read what is sent.";

class WebSocketGuard final : public QObject {
public:
    // Puts a guard on a connection about to be handed to Qt's WebSocket server; it waits there,
    // and goes with the connection if no WebSocket opens on it.
    static void Attach(QTcpSocket& connection);
    // The connection's WebSocket has opened (Qt has taken the request head, none of the frames
    // after it): the guard watches from here, and goes with the WebSocket. False when it has
    // ended the WebSocket at once (a frame already waiting was not masked).
    static bool Watch(QTcpSocket& connection, QWebSocket& socket);
    // The guard of an open WebSocket, or null.
    static WebSocketGuard* Of(QWebSocket& socket);

    // Told the report before the guard ends the WebSocket (which it then closes and frees
    // itself); whoever holds the socket lets go of it then.
    void SetBreachHandler(std::function<void(const std::string& report)> handler) {
        onBreach_ = std::move(handler);
    }
    // The server hands a message of this many bytes to the WebSocket.
    void CountSent(qint64 bytes);
    // What waits to be sent on the connection, over TLS the encrypted bytes too.
    qint64 WaitingBytes() const;
    // What waits for the peer on the connection: its write buffer, Qt's answers included, and
    // the kernel's queue.
    std::size_t QueuedBytes() const;

private:
    explicit WebSocketGuard(QTcpSocket& connection);
    // Notes the request head at the front of the read buffer, and when Qt has taken it; false
    // while it has not come whole.
    bool FollowHead();
    void BeforeQtReads();
    void AfterQtRead();
    void End(const char* report, bool protocolError);

    QTcpSocket& connection_;
    QWebSocket* socket_ = nullptr;  // set once the WebSocket has opened
    ClientFrameScan scan_;
    QByteArray head_;  // the request head, once whole
    bool headTaken_ = false;
    // How many bytes at the front of the connection's read buffer have been scanned (or are the
    // head): Qt takes bytes from the front, new ones arrive at the back.
    qint64 scanned_ = 0;
    qint64 sentSinceEmpty_ = 0;
    std::function<void(const std::string& report)> onBreach_;
    bool ended_ = false;
};

}  // namespace tavrix::server
