// TavrixMobile's TLS: a server is tried over TLS first, its certificate remembered at the first
// meeting and required from then on; a server that speaks no TLS is reached plain, unless it
// was reached over TLS before.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "certificate_fingerprint.h"
#include "certificate_maker.h"
#include "client_fixture.h"
#include "event_loop.h"
#include "fake_server.h"
#include "known_servers.h"
#include "server_program.h"
#include "server_settings_writer.h"
#include "temp_folder.h"
#include "xvfb_display.h"

namespace tavrix::client::test {
namespace {

constexpr int kWaitMs = 20000;

std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first byte the client sent on the peer's connection, once it came; -1 for none.
int FirstByte(RawPeer& peer) {
    std::uint8_t byte = 0;
    const bool came = RunEventsUntil([&] {
        pollfd entry{peer.Fd(), POLLIN, 0};
        return poll(&entry, 1, 0) == 1;
    });
    return came && ::recv(peer.Fd(), &byte, 1, MSG_PEEK) == 1 ? byte : -1;
}

class KnownServersTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        connection.RememberServersIn(known);
    }

    // The notice that ends an attempt, once it came.
    std::string AwaitNotice() {
        RunEventsUntil([&] { return !notices.empty(); }, kWaitMs);
        return notices.empty() ? std::string() : notices.back().text;
    }

    tavrix::test::TempFolder clientFolder;
    const std::filesystem::path known = clientFolder.Path() / kKnownServersFile;
};

// The real server, started with one certificate and then another.
TEST_F(KnownServersTest, TheFirstCertificateIsRememberedAndAnotherOneRefused) {
    tavrix::test::XvfbDisplay display{320, 240};
    ASSERT_TRUE(display.Started());
    tavrix::test::TempFolder serverFolder;
    const int port = tavrix::test::WriteServerSettings(serverFolder.Path(), "secret",
                                                       [](server::ServerSettings&) {});
    std::string fingerprints[2];
    QStringList arguments[2];
    for (int i = 0; i < 2; ++i) {
        std::string problem;
        const auto made = server::MakeCertificate({"localhost"}, 30, problem);
        ASSERT_TRUE(made) << problem;
        const std::filesystem::path certificate =
            serverFolder.Path() / ("certificate" + std::to_string(i) + ".pem");
        const std::filesystem::path key =
            serverFolder.Path() / ("key" + std::to_string(i) + ".pem");
        std::ofstream(certificate) << made->certificatePem;
        std::ofstream(key) << made->keyPem;
        fingerprints[i] = CertificateFingerprint(
            QSslCertificate(QByteArray::fromStdString(made->certificatePem)));
        arguments[i] = {"--certificate", QString::fromStdString(certificate.native()), "--key",
                        QString::fromStdString(key.native())};
    }

    tavrix::test::ServerProgram server{serverFolder.Path()};
    ASSERT_TRUE(server.Start(display.Name(), arguments[0]));
    ASSERT_TRUE(ConnectWhenListening(port, kWaitMs)) << server.Log();
    EXPECT_TRUE(connection.Security().reached);
    EXPECT_TRUE(connection.Security().encrypted);
    EXPECT_EQ(connection.Security().fingerprint, fingerprints[0]);
    EXPECT_EQ(FileText(known), "localhost " + std::to_string(port) + " " + fingerprints[0] + "\n");
    EXPECT_EQ(std::filesystem::status(known).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    connection.DisconnectFromServer();
    connection.EnableNetwork();
    EXPECT_TRUE(server.Terminate()) << server.Log();

    ASSERT_TRUE(server.Start(display.Name(), arguments[1]));
    notices.clear();
    // Until the server listens, the connect is refused: try again.
    std::string notice;
    for (int attempt = 0; attempt < 100; ++attempt) {
        notices.clear();
        connection.ConnectToServer(port, "localhost", "secret");
        notice = AwaitNotice();
        if (notice.find("failed (") == std::string::npos) {
            break;
        }
        RunEventsFor(100);
    }
    EXPECT_NE(
        notice.find("The server's certificate changed: localhost port " + std::to_string(port) +
                    " shows SHA-256 " + fingerprints[1] + ", not " + fingerprints[0]),
        std::string::npos)
        << notice;
    EXPECT_NE(notice.find("remove its line from " + known.native()), std::string::npos) << notice;
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsSocketOpen());
    EXPECT_FALSE(connection.Security().reached);
    // The first certificate stays the server's.
    EXPECT_EQ(FileText(known), "localhost " + std::to_string(port) + " " + fingerprints[0] + "\n");
}

// A server of the base protocol closes on a TLS handshake, or answers it with protocol bytes: the
// client connects again, plain, unless it reached that server over TLS before.
TEST_F(KnownServersTest, AServerWithoutTlsIsReachedPlainOnlyIfNeverReachedOverTls) {
    struct Case {
        const char* what;
        bool pinned;
        bool answers;  // with a drop message, instead of closing
    };
    const Case cases[] = {
        {"never reached over TLS, closes", false, false},
        {"never reached over TLS, answers", false, true},
        {"reached over TLS before, closes", true, false},
    };
    for (const auto& [what, pinned, answers] : cases) {
        SCOPED_TRACE(what);
        connection.DisconnectFromServer();
        connection.EnableNetwork();
        notices.clear();
        FakeServer server(connection);
        std::filesystem::remove(known);
        if (pinned) {
            std::ofstream(known) << "# reached before\n127.0.0.1 " << server.Port()
                                 << " AB:CD:EF\n";
        }
        ASSERT_TRUE(server.AcceptClient());
        EXPECT_EQ(FirstByte(server.Peer()), 0x16);
        if (answers) {
            const std::string text = "Another client is connected.";
            std::vector<std::uint8_t> drop(text.begin(), text.end());
            drop.push_back(0);
            ASSERT_TRUE(server.Send(PTYPE_DROPMESSAGE, drop));
        } else {
            server.Peer().Close();
        }
        if (pinned) {
            const std::string notice = AwaitNotice();
            EXPECT_NE(notice.find("did not answer over TLS, though TavrixMobile reached it over "
                                  "TLS before"),
                      std::string::npos)
                << notice;
            EXPECT_FALSE(connection.IsSocketOpen());
            EXPECT_FALSE(server.ClientWaiting(0));
            continue;
        }
        ASSERT_TRUE(server.AcceptWaitingClient());
        WireMessage init;
        ASSERT_TRUE(server.Read(init));
        EXPECT_EQ(init.type, PTYPE_INITIALIZATION);
        ASSERT_TRUE(server.Send(PTYPE_SERVERREPLY, ReplyPayload(32, 320, 240)));
        EXPECT_TRUE(RunEventsUntil([&] { return connection.IsConnected(); }));
        EXPECT_TRUE(connection.Security().reached);
        EXPECT_FALSE(connection.Security().encrypted);
        // Nothing is remembered of a server that speaks no TLS.
        EXPECT_FALSE(std::filesystem::exists(known));
        EXPECT_TRUE(notices.empty());
    }
}

}  // namespace
}  // namespace tavrix::client::test
