#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tavrix::test {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
}

// A connect that a signal interrupts (a fuzzer's timer, say) goes on in the kernel: its end is
// waited for instead of the connect being called again, which would fail with EALREADY.
bool ConnectWhole(int fd, const sockaddr* address, socklen_t length) {
    if (connect(fd, address, length) == 0) {
        return true;
    }
    if (errno != EINTR) {
        return false;
    }
    pollfd entry{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, 10000);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof(error);
    return ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

RawPeer::~RawPeer() {
    Close();
}

RawPeer::RawPeer(RawPeer&& other) noexcept : fd_(other.fd_), source_(std::move(other.source_)) {
    other.fd_ = -1;
}

RawPeer& RawPeer::operator=(RawPeer&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        source_ = std::move(other.source_);
        other.fd_ = -1;
    }
    return *this;
}

bool RawPeer::Connect(int port, int receiveBuffer) {
    Close();
    if (source_ == "::1") {
        fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return false;
        }
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        }
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        return ConnectWhole(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    if (receiveBuffer > 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    if (!source_.empty()) {
        // The port is chosen at the connect, as without the bind: one chosen here could be the
        // very port connected to while nothing listens there, and the socket would connect to
        // itself.
        const int on = 1;
        setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
        sockaddr_in from = Loopback(0);
        if (inet_pton(AF_INET, source_.c_str(), &from.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0) {
            return false;
        }
    }
    const sockaddr_in address = Loopback(port);
    return ConnectWhole(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

bool RawPeer::Write(const std::vector<std::uint8_t>& bytes) {
    return Write(bytes.data(), bytes.size());
}

bool RawPeer::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = send(fd_, bytes, size, MSG_NOSIGNAL);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool RawPeer::ReadExactly(void* data, std::size_t size, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        if (!WaitReadable(fd_, RemainingMs(deadline))) {
            return false;
        }
        const ssize_t received = recv(fd_, bytes, size, 0);
        if (received <= 0) {
            return false;
        }
        bytes += received;
        size -= static_cast<std::size_t>(received);
    }
    return true;
}

bool RawPeer::WaitForClose(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char discard[4096];
    while (WaitReadable(fd_, RemainingMs(deadline))) {
        const ssize_t received = recv(fd_, discard, sizeof(discard), 0);
        if (received <= 0) {
            return true;  // end of stream, or reset by the peer
        }
    }
    return false;
}

bool RawPeer::Readable(int timeoutMs) {
    return WaitReadable(fd_, timeoutMs);
}

std::size_t RawPeer::Unread() const {
    int unread = 0;
    return fd_ >= 0 && ioctl(fd_, FIONREAD, &unread) == 0 ? static_cast<std::size_t>(unread) : 0;
}

void RawPeer::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawListener::RawListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd_, 8) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = BoundPort(fd_);
}

RawListener::~RawListener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int dualStack = 0;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t size = sizeof(address);
    if (fd_ < 0 || setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof(dualStack)) != 0 ||
        bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot bind a port to refuse connections on");
    }
    port_ = ntohs(address.sin6_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

RawPeer RawListener::Accept(int timeoutMs) {
    if (!WaitReadable(fd_, timeoutMs)) {
        return RawPeer();
    }
    return RawPeer(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

std::vector<std::uint8_t> HeaderBytes(std::uint32_t type, std::int32_t length) {
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &type, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    return bytes;
}

std::vector<std::uint8_t> MessageBytes(std::uint32_t type,
                                       const std::vector<std::uint8_t>& payload) {
    auto bytes = HeaderBytes(type, static_cast<std::int32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

bool ReadMessage(RawPeer& peer, PeerMessage& message, int timeoutMs) {
    std::uint8_t header[8];
    if (!peer.ReadExactly(header, sizeof(header), timeoutMs)) {
        return false;
    }
    std::int32_t length = 0;
    std::memcpy(&message.type, header, 4);
    std::memcpy(&length, header + 4, 4);
    if (length < 0) {
        return false;
    }
    message.payload.assign(static_cast<std::size_t>(length), 0);
    return length == 0 ||
           peer.ReadExactly(message.payload.data(), message.payload.size(), timeoutMs);
}

}  // namespace tavrix::test
