// The socket through which both programs send and receive whole protocol messages.
//
// Each program gives its sockets a table of handlers (SocketHandlers); the socket calls them on
// the program's one thread when the platform reports readiness. A handler for readable data runs
// ReceiveMessage once per call.
//
// Receiving is resumable: a message that arrives in pieces is completed over several
// notifications, and the rest of a started message must arrive within kReceiveDeadlineMs of the
// first short read, else ReceiveMessage reports a timeout (a timer makes sure the handler runs
// then, even if nothing more arrives).
//
// Sending never puts part of a message on the wire and stops: what the kernel does not take at
// once is queued and sent, in order, as the socket becomes writable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "async_socket.h"
#include "timer.h"
#include "wire_protocol.h"

namespace tavrix {

class CTavSocket;

using SocketHandler = std::function<void(CTavSocket& socket, int error)>;

struct SocketHandlers {
    SocketHandler onReceive = {};
    SocketHandler onAccept = {};
    SocketHandler onConnect = {};
    SocketHandler onClose = {};
    // The kernel has taken the last of the queued bytes: what waited for them may go now.
    SocketHandler onSendQueueDrained = {};
};

inline constexpr std::uint32_t kReceiveDeadlineMs = 3000;

enum class ReceiveResult {
    NothingToRead,    // no complete message yet (or the peer closed: OnClose reports that)
    AbandonedHeader,  // a header with a negative length; nothing more is read for it
    TimedOut,         // the rest of a started message did not come in time
    TooLong,          // the announced length exceeds what this side accepts (type, length set)
    Complete,         // type, length and payload set
};

struct ReceivedMessage {
    std::uint32_t type = 0;
    std::int32_t length = 0;
    std::vector<std::uint8_t> payload;  // empty for a message of length 0
};

class CTavSocket : public platform::AsyncSocket {
public:
    // maxPayloadLength: the largest payload this side can legitimately receive.
    CTavSocket(SocketHandlers handlers, std::int32_t maxPayloadLength);
    ~CTavSocket() override;

    bool IsOpen() const { return open_; }
    void SetOpen(bool open) { open_ = open; }
    bool IsConnectPending() const { return connectPending_; }
    void SetConnectPending(bool pending) { connectPending_ = pending; }

    // Refused while the socket is open; port 0 means any local port.
    bool CreateStream(int port);
    // False when not open; false with a would-block error means the connect goes on (OnConnect).
    bool ConnectTo(const std::string& host, int port);
    // Sends one message. length −1: payload is a zero-terminated text, sent with its zero byte.
    void SendPacket(const void* payload, std::uint32_t type, std::int32_t length);
    void CloseSocket();

    // Bytes of earlier messages that the kernel has not taken yet.
    std::size_t PendingSendBytes() const { return sendQueue_.size() - sendOffset_; }
    // Every message handed to SendPacket adds its whole size (header included) here.
    void SetSentByteCounter(std::int64_t* counter) { sentByteCounter_ = counter; }

private:
    friend ReceiveResult ReceiveMessage(CTavSocket& socket, ReceivedMessage& message);

    struct ReceiveState {
        std::uint8_t header[sizeof(MessageHeader)] = {};
        int headerBytes = 0;
        bool inPayload = false;
        MessageHeader messageHeader{};
        std::vector<std::uint8_t> payload;
        std::int32_t payloadBytes = 0;
        bool deadlineArmed = false;
        std::uint32_t deadline = 0;
    };

    void OnReceive(int error) override;
    void OnAccept(int error) override;
    void OnConnect(int error) override;
    void OnClose(int error) override;
    void OnSend(int error) override;

    void ResetReceive();
    // Starts the deadline of an incomplete message on its first short read; true once it passed.
    bool DeadlinePassed();
    void OnDeadline();
    void QueueUnsent(const std::uint8_t* bytes, std::size_t size);
    void DrainSendQueue();

    SocketHandlers handlers_;
    std::int32_t maxPayloadLength_;
    bool open_ = false;
    bool connectPending_ = false;
    ReceiveState receive_;
    platform::Timer deadlineTimer_;
    std::vector<std::uint8_t> sendQueue_;
    std::size_t sendOffset_ = 0;
    std::int64_t* sentByteCounter_ = nullptr;
};

// Reads at most one message from the socket; run once per readable notification.
ReceiveResult ReceiveMessage(CTavSocket& socket, ReceivedMessage& message);

}  // namespace tavrix
