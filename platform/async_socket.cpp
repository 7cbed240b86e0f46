#include "async_socket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrix::platform {

namespace {

constexpr int kMaxPort = 65535;

}  // namespace

void DiscardWaitingBytes(int fd) {
    char discard[4096];
    for (int round = 0; round < 16; ++round) {
        if (recv(fd, discard, sizeof(discard), MSG_DONTWAIT) <= 0) {
            break;
        }
    }
}

AsyncSocket::AsyncSocket() = default;

AsyncSocket::~AsyncSocket() {
    Close();
}

bool AsyncSocket::Fail(int error) {
    lastError_ = error;
    return false;
}

bool AsyncSocket::Create(int port) {
    if (fd_ >= 0) {
        return Fail(EISCONN);
    }
    if (port < 0 || port > kMaxPort) {
        return Fail(EINVAL);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Fail(errno);
    }
    // A restarted server must be able to listen again while old connections linger.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error);
    }
    Attach(fd);
    return true;
}

bool AsyncSocket::Listen(int backlog) {
    if (fd_ < 0) {
        return Fail(EBADF);
    }
    if (listen(fd_, backlog) != 0) {
        return Fail(errno);
    }
    listening_ = true;
    UpdateNotifiers();
    return true;
}

bool AsyncSocket::Accept(AsyncSocket& connection) {
    if (fd_ < 0 || !listening_) {
        return Fail(EINVAL);
    }
    if (connection.fd_ >= 0) {
        return Fail(EISCONN);
    }
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return Fail(errno);
    }
    connection.Attach(fd);
    return true;
}

int AsyncSocket::LocalPort() const {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool AsyncSocket::Connect(const std::string& host, int port) {
    if (fd_ < 0) {
        return Fail(EBADF);
    }
    if (port < 1 || port > kMaxPort) {
        return Fail(EINVAL);
    }
    std::uint32_t address = 0;
    if (ParseIpv4Address(host, address)) {
        return ConnectToAddress(address, port);
    }
    // A name server may take seconds to answer: the connect goes on once it has.
    int error = 0;
    const bool started = lookup_.Start(
        host,
        [this, port](int lookupError, std::uint32_t found) {
            OnLookedUp(lookupError, found, port);
        },
        error);
    if (!started) {
        return Fail(error);
    }
    UpdateNotifiers();
    return Fail(EINPROGRESS);
}

bool AsyncSocket::ConnectToAddress(std::uint32_t address, int port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0) {
        return true;
    }
    const int error = errno;
    if (error == EINPROGRESS) {
        connecting_ = true;
        UpdateNotifiers();
    }
    return Fail(error);
}

void AsyncSocket::OnLookedUp(int error, std::uint32_t address, int port) {
    if (error == 0) {
        if (ConnectToAddress(address, port)) {
            UpdateNotifiers();
            OnConnect(0);
            return;
        }
        if (connecting_) {
            return;  // HandleWritable reports how it ends
        }
        error = lastError_;
    }
    // As a failed connect, reported once through OnConnect; there is no connection to close.
    peerGone_ = true;
    lastError_ = error;
    UpdateNotifiers();
    OnConnect(error);
}

int AsyncSocket::Send(const void* data, int length) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    const ssize_t sent = send(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
        lastError_ = errno;
        return -1;
    }
    return static_cast<int>(sent);
}

int AsyncSocket::Receive(void* data, int length) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    const ssize_t received = recv(fd_, data, static_cast<size_t>(length), 0);
    if (received < 0) {
        lastError_ = errno;
        return -1;
    }
    return static_cast<int>(received);
}

void AsyncSocket::Close() {
    lookup_.Abandon();
    if (fd_ < 0) {
        return;
    }
    if (readNotifier_) {
        readNotifier_->setEnabled(false);
    }
    if (writeNotifier_) {
        writeNotifier_->setEnabled(false);
    }
    DiscardWaitingBytes(fd_);
    ::close(fd_);
    fd_ = -1;
    listening_ = connecting_ = wantWrite_ = peerGone_ = false;
}

int AsyncSocket::Release() {
    lookup_.Abandon();
    if (readNotifier_) {
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
    }
    const int fd = fd_;
    fd_ = -1;
    listening_ = connecting_ = wantWrite_ = peerGone_ = false;
    return fd;
}

bool AsyncSocket::Adopt(int fd) {
    if (fd_ >= 0) {
        return Fail(EISCONN);
    }
    if (fd < 0) {
        return Fail(EBADF);
    }
    Attach(fd);
    return true;
}

int AsyncSocket::Peek(void* data, int length) {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    const ssize_t peeked = recv(fd_, data, static_cast<size_t>(length), MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0) {
        lastError_ = errno;
        return IsWouldBlock(errno) ? 0 : -1;
    }
    return static_cast<int>(peeked);
}

void AsyncSocket::SetWriteNotification(bool enabled) {
    wantWrite_ = enabled;
    UpdateNotifiers();
}

bool AsyncSocket::IsWouldBlock(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

std::string AsyncSocket::ErrorText(int error) {
    return error < 0 ? gai_strerror(error) : std::strerror(error);
}

void AsyncSocket::Attach(int fd) {
    // Every message goes out whole at once; small ones (a key, a stylus move, a view request)
    // must not wait for the acknowledgement of the one before.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    fd_ = fd;
    lastError_ = 0;
    listening_ = connecting_ = wantWrite_ = peerGone_ = false;
    if (!readNotifier_) {
        readNotifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
        writeNotifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Write);
        QObject::connect(readNotifier_.get(), &QSocketNotifier::activated,
                         [this] { HandleReadable(); });
        QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated,
                         [this] { HandleWritable(); });
    }
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    readNotifier_->setSocket(fd);
    writeNotifier_->setSocket(fd);
    UpdateNotifiers();
}

void AsyncSocket::UpdateNotifiers() {
    if (fd_ < 0 || !readNotifier_) {
        return;
    }
    // While a host name is looked up there is no connection to watch yet; while a connect is in
    // progress only its completion (writability) is of interest.
    const bool lookingUp = lookup_.Pending();
    readNotifier_->setEnabled(!lookingUp && !connecting_ && !peerGone_);
    writeNotifier_->setEnabled(!lookingUp && (connecting_ || (wantWrite_ && !peerGone_)));
}

void AsyncSocket::HandleReadable() {
    if (fd_ < 0) {
        return;
    }
    if (listening_) {
        OnAccept(0);
        return;
    }
    // Peek first: readable with nothing to read means the peer has gone, which is a close,
    // not a receive (and must not be reported again on every pass of the loop).
    char probe = 0;
    const ssize_t peeked = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        OnReceive(0);
    } else if (peeked == 0) {
        HandlePeerGone(0);
    } else if (!IsWouldBlock(errno) && errno != EINTR) {
        HandlePeerGone(errno);
    }
}

void AsyncSocket::HandlePeerGone(int error) {
    peerGone_ = true;
    lastError_ = error;
    UpdateNotifiers();
    OnClose(error);
}

void AsyncSocket::HandleWritable() {
    if (fd_ < 0) {
        return;
    }
    if (connecting_) {
        connecting_ = false;
        int error = 0;
        socklen_t size = sizeof(error);
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            // A failed connect is reported once, through OnConnect; there is no connection to
            // close, so OnClose does not follow.
            peerGone_ = true;
            lastError_ = error;
        }
        UpdateNotifiers();
        OnConnect(error);
        return;
    }
    OnSend(0);
}

}  // namespace tavrix::platform
