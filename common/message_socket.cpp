#include "message_socket.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>

#include <array>
#include <cerrno>
#include <utility>

#include "socket_queue.h"
#include "tick_count.h"

namespace tavrix {

namespace {

constexpr int kMaxPort = 65535;

// Qt's reasons a connection failed, as the errno values the user is told.
struct ErrorNumber {
    QAbstractSocket::SocketError error;
    int number;
};
constexpr std::array kErrorNumbers = {
    ErrorNumber{QAbstractSocket::ConnectionRefusedError, ECONNREFUSED},
    ErrorNumber{QAbstractSocket::RemoteHostClosedError, ECONNRESET},
    ErrorNumber{QAbstractSocket::SocketAccessError, EACCES},
    ErrorNumber{QAbstractSocket::SocketResourceError, EMFILE},
    ErrorNumber{QAbstractSocket::SocketTimeoutError, ETIMEDOUT},
    ErrorNumber{QAbstractSocket::NetworkError, ENETUNREACH},
    ErrorNumber{QAbstractSocket::AddressInUseError, EADDRINUSE},
    ErrorNumber{QAbstractSocket::SocketAddressNotAvailableError, EADDRNOTAVAIL},
    ErrorNumber{QAbstractSocket::UnsupportedSocketOperationError, EAFNOSUPPORT},
    ErrorNumber{QAbstractSocket::SslHandshakeFailedError, kTlsHandshakeFailed},
};

int ErrorNumberOf(QAbstractSocket::SocketError error) {
    for (const ErrorNumber& entry : kErrorNumbers) {
        if (entry.error == error) {
            return entry.number;
        }
    }
    return EIO;
}

}  // namespace

void DiscardWaitingBytes(QTcpSocket& socket) {
    socket.readAll();
    for (int round = 0; round < 16 && socket.waitForReadyRead(0); ++round) {
        socket.readAll();
    }
}

qint64 QueuedSendBytes(const QTcpSocket& socket) {
    const auto* tls = qobject_cast<const QSslSocket*>(&socket);
    return socket.bytesToWrite() + (tls != nullptr ? tls->encryptedBytesToWrite() : 0);
}

std::size_t QueuedBytes(const QTcpSocket& socket) {
    return static_cast<std::size_t>(QueuedSendBytes(socket)) +
           platform::KernelSendQueueBytes(static_cast<int>(socket.socketDescriptor()));
}

MessageSocket::MessageSocket(SocketHandlers handlers, std::int32_t maxPayloadLength)
    : handlers_(std::move(handlers)),
      framer_(maxPayloadLength),
      context_(std::make_unique<QObject>()),
      deadlineTimer_([this] { OnDeadline(); }),
      handshakeDeadline_([this] { OnFailed(kTlsHandshakeFailed); }) {}

MessageSocket::~MessageSocket() {
    CloseSocket();
    *alive_ = false;
}

void MessageSocket::Adopt(std::unique_ptr<QTcpSocket> socket) {
    if (IsOpen() || !socket) {
        return;
    }
    socket_ = std::move(socket);
    socket_->setParent(nullptr);
    // Every message goes out whole at once; small ones (a key, a stylus move, a view request)
    // must not wait for the acknowledgement of the one before.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Watch();
    // Bytes that came with the connection are read as new ones are, and a connection that ended
    // before it was handed here is told of as one that ends later.
    if (socket_->bytesAvailable() > 0 || socket_->state() != QAbstractSocket::ConnectedState) {
        QMetaObject::invokeMethod(
            context_.get(),
            [this] {
                OnReadyRead();
                if (socket_ && socket_->state() != QAbstractSocket::ConnectedState) {
                    OnGone();
                }
            },
            Qt::QueuedConnection);
    }
}

void MessageSocket::Watch() {
    QTcpSocket* socket = socket_.get();
    QObject* context = context_.get();
    goneReported_ = false;
    QObject::connect(socket, &QTcpSocket::connected, context, [this] { OnConnected(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, context, [this] { OnError(); });
    QObject::connect(socket, &QTcpSocket::readyRead, context, [this] { OnReadyRead(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, context, [this] { OnBytesWritten(); });
    // Over TLS the kernel takes encrypted bytes, told of apart.
    if (auto* tls = qobject_cast<QSslSocket*>(socket); tls != nullptr) {
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, context,
                         [this] { OnBytesWritten(); });
        QObject::connect(tls, &QSslSocket::encrypted, context, [this] { OnEncrypted(); });
    }
    QObject::connect(socket, &QTcpSocket::disconnected, context, [this] { OnGone(); });
}

void MessageSocket::Forget() {
    lookup_.Abandon();
    deadlineTimer_.Stop();
    handshakeDeadline_.Stop();
    framer_.Reset();
    connecting_ = false;
    handshaking_ = false;
    addresses_.clear();
    if (socket_) {
        QObject::disconnect(socket_.get(), nullptr, context_.get(), nullptr);
    }
}

int MessageSocket::ConnectTo(const std::string& host, int port, bool overTls) {
    if (IsOpen()) {
        return EISCONN;
    }
    if (port < 1 || port > kMaxPort) {
        return EINVAL;
    }
    port_ = port;
    overTls_ = overTls;
    platform::AddressTexts numeric;
    if (platform::ParseNumericAddress(host, numeric)) {
        connecting_ = true;
        addresses_ = std::move(numeric);
        ConnectToNext();
        return 0;
    }
    // A name server may take seconds to answer: the connect goes on once it has.
    int error = 0;
    if (!lookup_.Start(
            host,
            [this](int lookupError, const platform::AddressTexts& found) {
                OnLookedUp(lookupError, found);
            },
            error)) {
        return error;
    }
    connecting_ = true;
    return 0;
}

void MessageSocket::OnLookedUp(int error, const platform::AddressTexts& addresses) {
    if (error != 0) {
        connecting_ = false;
        if (handlers_.onConnect) {
            handlers_.onConnect(*this, error);
        }
        return;
    }
    addresses_ = addresses;
    ConnectToNext();
}

void MessageSocket::ConnectToNext() {
    const QHostAddress address(QString::fromStdString(addresses_.front()));
    addresses_.erase(addresses_.begin());
    if (overTls_) {
        auto tls = std::make_unique<QSslSocket>();
        // The certificate is the caller's to judge: a server's own is signed by no one.
        tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        tls->setProtocol(QSsl::TlsV1_2OrLater);
        socket_ = std::move(tls);
    } else {
        socket_ = std::make_unique<QTcpSocket>();
    }
    Watch();
    socket_->connectToHost(address, static_cast<quint16>(port_));
}

void MessageSocket::OnConnected() {
    if (overTls_) {
        handshaking_ = true;
        handshakeDeadline_.StartOnce(kTlsHandshakeDeadlineMs);
        static_cast<QSslSocket*>(socket_.get())->startClientEncryption();
        return;
    }
    OnStands();
}

void MessageSocket::OnEncrypted() {
    handshaking_ = false;
    handshakeDeadline_.Stop();
    OnStands();
}

void MessageSocket::OnStands() {
    connecting_ = false;
    addresses_.clear();
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (handlers_.onConnect) {
        handlers_.onConnect(*this, 0);
    }
}

void MessageSocket::OnError() {
    if (connecting_) {
        // A peer that closes on the handshake, or answers it with anything but TLS, is no TLS
        // server, whatever error Qt names.
        OnFailed(handshaking_ ? kTlsHandshakeFailed : ErrorNumberOf(socket_->error()));
    } else if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState) {
        OnGone();
    }
}

// A failed connect is reported once, through onConnect, when no address is left to try; there
// is no connection to close, so onClose does not follow.
void MessageSocket::OnFailed(int error) {
    QObject::disconnect(socket_.get(), nullptr, context_.get(), nullptr);
    // Qt may still be inside the socket's own call.
    socket_.release()->deleteLater();
    handshaking_ = false;
    handshakeDeadline_.Stop();
    // A peer that does not speak TLS is said so, not passed over for the next address.
    if (error == kTlsHandshakeFailed) {
        addresses_.clear();
    }
    if (!addresses_.empty()) {
        ConnectToNext();
        return;
    }
    connecting_ = false;
    if (handlers_.onConnect) {
        handlers_.onConnect(*this, error);
    }
}

void MessageSocket::OnGone() {
    if (socket_ && connecting_) {
        // Closed during the TLS handshake: the connect failed.
        OnFailed(handshaking_ ? kTlsHandshakeFailed : ECONNRESET);
        return;
    }
    if (!socket_ || goneReported_) {
        return;
    }
    goneReported_ = true;
    const std::shared_ptr<bool> alive = alive_;
    OnReadyRead();
    if (*alive && socket_ && handlers_.onClose) {
        handlers_.onClose(*this, ErrorNumberOf(socket_->error()));
    }
}

void MessageSocket::OnReadyRead() {
    const std::shared_ptr<bool> alive = alive_;
    while (socket_ && socket_->bytesAvailable() > 0 && handlers_.onReceive) {
        const qint64 before = socket_->bytesAvailable();
        handlers_.onReceive(*this, 0);
        if (!*alive) {
            return;
        }
        if (socket_ && socket_->bytesAvailable() == before) {
            break;  // the handler takes nothing now
        }
    }
}

void MessageSocket::OnBytesWritten() {
    // A message that went out whole from SendPacket freed no one: nothing waited behind it.
    if (!flushing_ && PendingSendBytes() == 0 && handlers_.onSendQueueDrained) {
        handlers_.onSendQueueDrained(*this, 0);
    }
}

void MessageSocket::SendPacket(const void* payload, std::uint32_t type, std::int32_t length) {
    const QByteArray message = EncodeMessage(payload, type, length);
    if (message.isEmpty()) {
        return;
    }
    if (sentByteCounter_) {
        *sentByteCounter_ += message.size();
    }
    if (!socket_ || connecting_ || socket_->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    // Handed to the kernel at once while nothing waits, so that the message leaves now; behind
    // earlier ones it waits its turn, in order, as the connection takes more.
    const bool queueWasEmpty = PendingSendBytes() == 0;
    socket_->write(message);
    if (queueWasEmpty) {
        flushing_ = true;
        socket_->flush();
        flushing_ = false;
    }
}

std::size_t MessageSocket::PendingSendBytes() const {
    return socket_ ? static_cast<std::size_t>(QueuedSendBytes(*socket_)) : 0;
}

std::size_t MessageSocket::QueuedBytes() const {
    return socket_ ? tavrix::QueuedBytes(*socket_) : 0;
}

void MessageSocket::CloseSocket() {
    Forget();
    if (!socket_) {
        return;
    }
    std::unique_ptr<QTcpSocket> socket = std::move(socket_);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // Give queued bytes one last chance, so that a reply sent just before the close arrives.
        socket->flush();
        DiscardWaitingBytes(*socket);
    }
    socket->abort();
    // Freed from the event loop: the close may come from within one of the socket's signals.
    socket.release()->deleteLater();
}

std::unique_ptr<QTcpSocket> MessageSocket::HandOver() {
    Forget();
    return std::move(socket_);
}

void MessageSocket::FollowDeadline() {
    const std::optional<std::uint32_t> deadline = framer_.Deadline();
    if (!deadline) {
        deadlineTimer_.Stop();
    } else if (!deadlineTimer_.IsActive()) {
        // One millisecond past the deadline, since only a later tick counts as passed.
        deadlineTimer_.StartOnce(
            static_cast<int>(platform::TicksUntil(*deadline, platform::GetTickCount())) + 1);
    }
}

void MessageSocket::OnDeadline() {
    const std::optional<std::uint32_t> deadline = framer_.Deadline();
    if (deadline && !platform::TickIsAfter(platform::GetTickCount(), *deadline)) {
        FollowDeadline();
        return;
    }
    // The handler's ReceiveMessage finds the deadline passed and reports the timeout.
    if (handlers_.onReceive) {
        handlers_.onReceive(*this, 0);
    }
}

ReceiveResult ReceiveMessage(MessageSocket& socket, ReceivedMessage& message) {
    QTcpSocket* connection = socket.socket_.get();
    if (connection == nullptr || socket.connecting_) {
        return ReceiveResult::NothingToRead;
    }
    ReceiveResult result = ReceiveResult::NothingToRead;
    qint64 read = 0;
    do {
        const std::span<std::uint8_t> room = socket.framer_.Room();
        read = connection->read(reinterpret_cast<char*>(room.data()),
                                static_cast<qint64>(room.size()));
        result = socket.framer_.Advance(read > 0 ? static_cast<std::size_t>(read) : 0,
                                        platform::GetTickCount(), message);
    } while (result == ReceiveResult::NothingToRead && read > 0 &&
             connection->bytesAvailable() > 0);
    socket.FollowDeadline();
    return result;
}

}  // namespace tavrix
