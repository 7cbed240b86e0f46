// A non-blocking TCP socket whose readiness arrives as handler calls on the program's one thread.
//
// The Qt event loop watches the descriptor; a derived class overrides the handlers it needs:
//   OnAccept   a listening socket has a connection waiting
//   OnReceive  bytes are waiting to be read
//   OnSend     the socket takes bytes again (only while write notification is enabled)
//   OnConnect  a connect that was in progress has ended; error 0 means it stands
//   OnClose    the peer has closed the connection or it has failed
// Handlers get an errno value (0 when there is none). No handler runs after Close().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host_lookup.h"

class QSocketNotifier;

namespace tavrix::platform {

// Reads and drops the bytes waiting on a connection (at most a few pages), so that closing it
// does not make the kernel reset it and destroy what was just sent before the peer reads it.
void DiscardWaitingBytes(int fd);

class AsyncSocket {
public:
    AsyncSocket();
    virtual ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // A stream socket bound to port (0: any) on every local IPv4 address. Ports outside 0 … 65535
    // fail with EINVAL rather than being truncated.
    bool Create(int port);
    bool Listen(int backlog);
    // Accepts a waiting connection into `connection`, which must hold no socket.
    bool Accept(AsyncSocket& connection);
    // Connects to a dotted IPv4 address or a host name. False with LastError() EINPROGRESS means
    // the connect goes on and ends with OnConnect. A host name is looked up first, without
    // holding up the event loop; a failed lookup also ends in OnConnect, with its error.
    bool Connect(const std::string& host, int port);
    // One non-blocking send or receive; -1 on error (see LastError), 0 from Receive at the end
    // of the stream.
    int Send(const void* data, int length);
    int Receive(void* data, int length);
    // Releases the socket, if one is held. Unread bytes are discarded first, so that the peer
    // still receives what was sent before the close.
    void Close();
    // Hands the connection over to other code, unread bytes and all: returns its descriptor
    // (-1 when none is held), which the caller must close, and watches it no longer.
    int Release();
    // Takes over a connected descriptor (one that Release gave) into a socket that holds none.
    bool Adopt(int fd);
    // Copies up to length waiting bytes without taking them; -1 on error, 0 at the end of the
    // stream or when nothing waits.
    int Peek(void* data, int length);

    bool IsCreated() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    int LastError() const { return lastError_; }
    // The local port the socket is bound to; 0 when it holds none.
    int LocalPort() const;
    // Asks for OnSend while the socket can take bytes.
    void SetWriteNotification(bool enabled);

    static bool IsWouldBlock(int error);
    // A readable text for an error of this class: errno values and name-lookup failures.
    static std::string ErrorText(int error);

protected:
    virtual void OnReceive(int /*error*/) {}
    virtual void OnSend(int /*error*/) {}
    virtual void OnAccept(int /*error*/) {}
    virtual void OnConnect(int /*error*/) {}
    virtual void OnClose(int /*error*/) {}

private:
    void Attach(int fd);
    bool ConnectToAddress(std::uint32_t address, int port);
    void OnLookedUp(int error, std::uint32_t address, int port);
    void UpdateNotifiers();
    void HandleReadable();
    void HandleWritable();
    void HandlePeerGone(int error);
    bool Fail(int error);

    int fd_ = -1;
    int lastError_ = 0;
    bool listening_ = false;
    bool connecting_ = false;
    bool wantWrite_ = false;
    bool peerGone_ = false;
    HostLookup lookup_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
};

}  // namespace tavrix::platform
