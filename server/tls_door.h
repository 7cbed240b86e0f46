// Where a connection that opens with a TLS handshake waits for it: the server answers with its
// certificate, and once the first decrypted bytes have come the connection goes back to be
// classified as a plain one is (a browser's request or a handheld's sign-in). A handshake that
// fails, or that has not brought its first bytes in time, ends the connection and is reported
// as other refusals are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "server_certificate.h"

class QTcpSocket;

namespace tavrix::server {

class StatusReport;

// A TLS connection begins with a handshake record.
inline constexpr std::uint8_t kTlsHandshakeRecord = 0x16;
inline bool StartsTlsHandshake(std::uint8_t firstByte) {
    return firstByte == kTlsHandshakeRecord;
}

// The handshake and the first decrypted bytes must have come this long after the accept.
inline constexpr int kTlsDoorDeadlineMs = 10000;
// Handshakes under way at once; further connections are closed.
inline constexpr int kMaxTlsHandshakes = 16;

class TlsDoor {
public:
    // `onDecrypted` is given each connection once encrypted, with decrypted bytes waiting.
    explicit TlsDoor(std::function<void(std::unique_ptr<QTcpSocket>)> onDecrypted);
    ~TlsDoor();
    TlsDoor(const TlsDoor&) = delete;
    TlsDoor& operator=(const TlsDoor&) = delete;

    // The certificate and key to answer with, for the handshakes that start from now; none
    // turns TLS away.
    void UseIdentity(std::optional<TlsIdentity> identity);
    bool Serves() const;

    // Takes a connection, unread, whose first byte begins a TLS handshake.
    void Hold(std::unique_ptr<QTcpSocket> socket);

    // Where failed handshakes are reported; until given, nowhere.
    void ReportFailuresTo(StatusReport& status);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavrix::server
