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

platform::MemoryCapture& Desktop() {
    static platform::MemoryCapture desktop(64, 48);
    return desktop;
}

ServerSettings& Settings() {
    static ServerSettings settings{};
    return settings;
}

CaptureSession& TheCapture() {
    static CaptureSession capture(Settings(), &Desktop());
    return capture;
}

class IgnoredRequests final : public ClientRequests {
public:
    void SendScreenPreview() override {}
    void InjectMouse(const MouseInput&) override {}
    void InjectKey(const KeyInput&) override {}
    void OnSignIn() override {}
    void OnConnectionEnd() override {}
};

ClientConnection& TheConnection() {
    static StatusReport status;
    static IgnoredRequests requests;
    static ClientConnection connection(Settings(), status, TheCapture(), requests);
    return connection;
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
    TheConnection().UseWebSecurity(security);
    TheConnection().EnableNetwork();
    Settings().magic = SETTINGS_MAGIC;
    Settings().blockSize = 16;
    std::strcpy(Settings().password, "secret");
    if (!TheCapture().Restart()) {
        Fail("no capture state");
    }
    TheConnection().ListenIfIdle(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::StreamInput input = fuzz::ParseStreamInput(data, size);
    test::RawPeer peer;
    if (!peer.Connect(TheConnection().ListeningPort())) {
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
