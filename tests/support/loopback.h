// Plain blocking sockets on 127.0.0.1 that play the other end of a connection in tests, byte by
// byte, independently of the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::test {

// The local port a socket descriptor is bound to.
int BoundPort(int fd);

class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(int fd) : fd_(fd) {}
    ~RawPeer();
    RawPeer(RawPeer&& other) noexcept;
    RawPeer& operator=(RawPeer&& other) noexcept;

    // receiveBuffer > 0 shrinks the kernel's receive buffer before connecting.
    bool Connect(int port, int receiveBuffer = 0);
    // The loopback address the next Connect comes from ("127.0.0.2"; 127.0.0.1 unless set), so
    // that a test can show peers of several addresses; "::1" connects over IPv6 to [::1].
    void SetSourceAddress(std::string dotted) { source_ = std::move(dotted); }
    bool Write(const std::vector<std::uint8_t>& bytes);
    bool Write(const void* data, std::size_t size);
    // Reads exactly size bytes, waiting at most timeoutMs; false on timeout, error or close.
    bool ReadExactly(void* data, std::size_t size, int timeoutMs = 5000);
    // True when the peer has closed (end of stream) within timeoutMs; bytes read meanwhile are
    // discarded.
    bool WaitForClose(int timeoutMs = 5000);
    // True when bytes (or the end of the stream) are waiting, within timeoutMs.
    bool Readable(int timeoutMs = 0);
    // Bytes the kernel has delivered here that are not read yet.
    std::size_t Unread() const;
    void Close();
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string source_;
};

class RawListener {
public:
    RawListener();
    ~RawListener();
    int Port() const { return port_; }
    // Waits at most timeoutMs for a connection.
    RawPeer Accept(int timeoutMs = 5000);

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port that refuses every connection, over IPv4 and IPv6 alike: bound on the dual-stack any
// address and never listened on, so that, unlike a port just closed, no other program running
// beside the test can take it while this lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Reads one whole message (header and payload) from the peer; false on timeout, close or a
// negative length.
struct PeerMessage {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> payload;
};
bool ReadMessage(RawPeer& peer, PeerMessage& message, int timeoutMs = 5000);

// A message as bytes: header then payload.
std::vector<std::uint8_t> MessageBytes(std::uint32_t type,
                                       const std::vector<std::uint8_t>& payload);
std::vector<std::uint8_t> HeaderBytes(std::uint32_t type, std::int32_t length);

}  // namespace tavrix::test
