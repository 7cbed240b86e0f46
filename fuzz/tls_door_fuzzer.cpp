// The classification of the server's one port under arbitrary bytes that begin as a TLS
// handshake does (0x16), from a peer on loopback, in any split: the server answers with its
// certificate or refuses, and ends the connection once the peer has closed its side, with no
// fault and no hang; the port still takes the next connection.

#include <sys/socket.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_session.h"
#include "certificate_maker.h"
#include "client_connection.h"
#include "event_loop.h"
#include "fuzz_input.h"
#include "fuzzed_server.h"
#include "loopback.h"
#include "memory_capture.h"
#include "server_settings.h"
#include "status_report.h"
#include "tls_door.h"

namespace {

using namespace tavrix;
using namespace tavrix::server;

// Longer than the TLS door's own deadline: a connection still open then is a hang.
constexpr int kEndDeadlineMs = kTlsDoorDeadlineMs + 5000;

// Made in LLVMFuzzerInitialize, after the application.
fuzz::FuzzedServer& Server() {
    static fuzz::FuzzedServer server(64, 48);
    return server;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "TLS door fuzzer: %s\n", what);
    std::abort();
}

// True once the server has closed the peer's connection.
bool ServerClosed(int fd) {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (got > 0) {
        tavrix::fuzz::DiscardReceived(fd);
        return false;
    }
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    std::string problem;
    const auto made = MakeCertificate({"localhost", "127.0.0.1"}, 30, problem);
    if (!made) {
        Fail(problem.c_str());
    }
    WebSecurity security;
    security.tls =
        TlsIdentity{QSslCertificate::fromData(QByteArray::fromStdString(made->certificatePem)),
                    QSslKey(QByteArray::fromStdString(made->keyPem), QSsl::Ec, QSsl::Pem)};
    security.plainWeb = false;
    Server().connection.UseWebSecurity(security);
    Server().connection.EnableNetwork();
    Server().settings.magic = SETTINGS_MAGIC;
    Server().settings.blockSize = 16;
    std::strcpy(Server().settings.password, "secret");
    if (!Server().capture.Restart()) {
        Fail("no capture state");
    }
    Server().connection.ListenIfIdle(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::StreamInput input = fuzz::ParseStreamInput(data, size);
    test::RawPeer peer;
    if (!peer.Connect(Server().connection.ListeningPort())) {
        Fail((std::string("could not connect to the server: ") + std::strerror(errno)).c_str());
    }
    const std::uint8_t handshake = kTlsHandshakeRecord;
    if (!peer.Write(&handshake, 1)) {
        Fail("could not write the first byte");
    }
    for (const auto piece : fuzz::SplitStream(input.stream, input.splitSeed)) {
        if (!peer.Write(piece.data(), piece.size())) {
            break;  // the server has closed already
        }
        fuzz::ProcessPendingEvents();
        fuzz::DiscardReceived(peer.Fd());
    }
    ::shutdown(peer.Fd(), SHUT_WR);
    if (!test::RunEventsUntil([&peer] { return ServerClosed(peer.Fd()); }, kEndDeadlineMs)) {
        Fail("the server kept a connection whose peer had closed");
    }
    peer.Close();
    fuzz::ProcessPendingEvents();
    return 0;
}
