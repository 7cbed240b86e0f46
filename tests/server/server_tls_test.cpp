// The real TavrixServer on its one port: TLS for browsers (the page and its WebSocket), plain
// HTTP sent on to https:// unless the owner allows it, a handheld's plain protocol as ever, and
// the certificate it makes for itself or takes from its owner.
#include <sys/socket.h>

#include <QFile>
#include <QProcess>
#include <QSslError>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "certificate_maker.h"
#include "event_loop.h"
#include "loopback.h"
#include "program_blocks.h"
#include "program_settings.h"
#include "server_certificate.h"
#include "server_program.h"
#include "sign_in.h"
#include "temp_folder.h"
#include "tls_door.h"
#include "tls_peer.h"
#include "web_peer.h"
#include "web_security.h"
#include "wire_protocol.h"
#include "xvfb_display.h"

namespace tavrix {
namespace {

using test::program::kDesktopHeight;
using test::program::kDesktopWidth;
using test::program::View;

constexpr int kWaitMs = 10000;
constexpr char kPassword[] = "open sesame";
constexpr char kFingerprintRemark[] = "Certificate SHA-256: ";

void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

class ServerTlsTest : public ::testing::Test {
protected:
    ServerTlsTest() : display(kDesktopWidth, kDesktopHeight) {}

    void SetUp() override {
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        port = test::program::WriteProgramSettings(folder.Path());
    }

    // Starts the server and waits for its "Listening." line.
    void Start(const QStringList& arguments = {}) {
        logStart = server.Log().size();
        ASSERT_TRUE(server.Start(display.Name(), arguments));
        ASSERT_TRUE(test::RunEventsUntil(
            [&] { return Log().find("Listening.") != std::string::npos; }, kWaitMs))
            << server.Log();
    }

    // What the server said since it was last started.
    std::string Log() { return server.Log().substr(logStart); }

    // The fingerprint the "Listening." line gives.
    std::string PrintedFingerprint() {
        const std::string log = Log();
        const std::size_t at = log.rfind(kFingerprintRemark);
        if (at == std::string::npos) {
            return {};
        }
        const std::size_t start = at + std::string(kFingerprintRemark).size();
        return log.substr(start, log.find_first_of(" \n", start) - start);
    }

    std::string PlainAnswer(const std::string& request) {
        test::RawPeer peer = test::program::ConnectWhenListening(port);
        EXPECT_TRUE(peer.Write(request.data(), request.size()));
        return test::ReadFromServer(peer);
    }

    test::TempFolder folder;
    test::XvfbDisplay display;
    test::ServerProgram server{folder.Path()};
    int port = 0;
    std::size_t logStart = 0;
};

TEST_F(ServerTlsTest, OnePortServesThePageAndItsWebSocketOverTlsAndAHandheldPlain) {
    Start();
    test::TlsPeer browser;
    ASSERT_TRUE(browser.Connect(port)) << server.Log();
    ASSERT_TRUE(browser.Write(test::GetRequest(port)));
    const std::string index = browser.ReadUntilClosed();
    EXPECT_EQ(test::StatusLineOf(index), "HTTP/1.1 200 OK");
    EXPECT_NE(test::BodyOf(index).find("<title>Tavrix</title>"), std::string::npos);
    EXPECT_EQ(server::FingerprintOf(browser.Certificate()), PrintedFingerprint()) << server.Log();
    EXPECT_NE(server.Log().find("Browser: https://"), std::string::npos) << server.Log();

    // Plain HTTP on the same port is sent to the same path over TLS.
    const std::string plain = PlainAnswer(test::GetRequest(port, "/frame.js"));
    EXPECT_EQ(test::StatusLineOf(plain), "HTTP/1.1 308 Permanent Redirect");
    EXPECT_NE(
        plain.find("\r\nLocation: https://127.0.0.1:" + std::to_string(port) + "/frame.js\r\n"),
        std::string::npos)
        << plain;

    // A handheld's plain protocol, untouched.
    {
        test::RawPeer handheld = test::program::SignIn(port, View{0, 0, 320, 188}, 1);
        handheld.Close();
    }

    // The page's WebSocket over TLS signs in by answering its challenge; the server may still be
    // ending the handheld's connection, which turns a newcomer away: try again.
    bool signedIn = false;
    for (int attempt = 0; attempt < 20 && !signedIn; ++attempt) {
        QWebSocket page(QStringLiteral("https://127.0.0.1:%1").arg(port));
        QObject::connect(&page, &QWebSocket::sslErrors, &page,
                         [&page](const QList<QSslError>&) { page.ignoreSslErrors(); });
        std::vector<std::uint32_t> types;
        std::optional<SignInChallenge> challenge;
        QObject::connect(
            &page, &QWebSocket::binaryMessageReceived,
            [&types, &challenge](const QByteArray& frame) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.constData());
                if (!challenge) {
                    challenge = test::ChallengeOf(bytes, static_cast<std::size_t>(frame.size()));
                    return;
                }
                types.push_back(ReadRecord<MessageHeader>(bytes).type);
            });
        page.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/session").arg(port)));
        test::RunEventsUntil(
            [&] { return challenge || page.state() == QAbstractSocket::UnconnectedState; },
            kWaitMs);
        if (challenge) {
            const std::vector<std::uint8_t> answer = test::SignInAnswerMessage(
                test::PasswordAnswer(kPassword, *challenge, ViewRequest{0, 0, 320, 188, 1, 0}));
            page.sendBinaryMessage(QByteArray(reinterpret_cast<const char*>(answer.data()),
                                              static_cast<qsizetype>(answer.size())));
            test::RunEventsUntil([&] {
                return !types.empty() || page.state() == QAbstractSocket::UnconnectedState;
            });
        }
        signedIn = !types.empty() && types.front() == PTYPE_SERVERREPLY;
        if (!signedIn) {
            test::RunEventsFor(100);
        }
    }
    EXPECT_TRUE(signedIn) << server.Log();
}

// Plain serving is the owner's choice, by option or by its file beside the settings; a file that
// says neither yes nor no is reported and allows nothing.
TEST_F(ServerTlsTest, PlainHttpIsServedOnlyWhereTheOwnerAllowsIt) {
    struct Case {
        const char* what;
        QStringList arguments;
        const char* plainWebFile;  // nullptr: none
        const char* status;
        const char* report;
    };
    const Case cases[] = {
        {"the option", {"--plain-web"}, nullptr, "HTTP/1.1 200 OK", ""},
        {"the file", {}, "# behind the proxy\nyes\n", "HTTP/1.1 200 OK", ""},
        {"a file saying no", {}, "no\n", "HTTP/1.1 308 Permanent Redirect", ""},
        {"a file saying neither",
         {},
         "perhaps\n",
         "HTTP/1.1 308 Permanent Redirect",
         "says neither yes nor no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder.Path() / server::kPlainWebFile);
        if (c.plainWebFile != nullptr) {
            WriteText(folder.Path() / server::kPlainWebFile, c.plainWebFile);
        }
        Start(c.arguments);
        const std::string answer = PlainAnswer(test::GetRequest(port));
        EXPECT_EQ(test::StatusLineOf(answer), c.status);
        if (std::string(c.status).ends_with("OK")) {
            // The page itself tells its user that the connection is not encrypted.
            EXPECT_NE(test::BodyOf(answer).find("id=\"unencrypted\""), std::string::npos);
        }
        EXPECT_NE(Log().find(c.report), std::string::npos) << Log();
        // TLS is served all the same.
        EXPECT_EQ(test::StatusLineOf(test::FetchOverTls(port, test::GetRequest(port))),
                  "HTTP/1.1 200 OK");
        ASSERT_TRUE(server.Terminate()) << server.Log();
    }
}

TEST_F(ServerTlsTest, TheCertificateItMakesNamesThisMachineAndIsKeptWithAPrivateKey) {
    Start();
    const std::filesystem::path certificateFile = folder.Path() / server::kMadeCertificateFile;
    const std::filesystem::path keyFile = folder.Path() / server::kMadeKeyFile;
    ASSERT_TRUE(std::filesystem::exists(certificateFile)) << server.Log();
    EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The fingerprint printed is the one OpenSSL's own tool gives for the file.
    QProcess openssl;
    openssl.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in",
                              QString::fromStdString(certificateFile.native())});
    ASSERT_TRUE(openssl.waitForFinished(kWaitMs));
    const std::string printed = PrintedFingerprint();
    ASSERT_FALSE(printed.empty()) << server.Log();
    EXPECT_EQ(openssl.readAllStandardOutput().trimmed().toStdString(),
              "sha256 Fingerprint=" + printed);

    const QList<QSslCertificate> made =
        QSslCertificate::fromPath(QString::fromStdString(certificateFile.native()));
    ASSERT_EQ(made.size(), 1);
    const auto names = made.front().subjectAlternativeNames();
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains("localhost"));
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains("127.0.0.1"));
    // Every name of the machine, and a year to go.
    EXPECT_FALSE(server::MadeCertificateIsDue(made.front(), server::MachineCertificateNames(),
                                              QDateTime::currentDateTimeUtc()));
    EXPECT_GT(made.front().expiryDate(), QDateTime::currentDateTimeUtc().addDays(364));

    // The next start keeps it.
    ASSERT_TRUE(server.Terminate());
    Start();
    EXPECT_EQ(PrintedFingerprint(), printed);
}

TEST_F(ServerTlsTest, TheOwnersCertificateIsUsedAndOneThatDoesNotLoadIsReported) {
    std::string problem;
    const auto owner = server::MakeCertificate({"tavrix.example"}, 90, problem);
    ASSERT_TRUE(owner) << problem;
    WriteText(folder.Path() / "owner.pem", owner->certificatePem);
    WriteText(folder.Path() / "owner-key.pem", owner->keyPem);
    const std::string ownerFingerprint =
        server::FingerprintOf(QSslCertificate(QByteArray::fromStdString(owner->certificatePem)));

    struct Case {
        const char* what;
        QStringList arguments;
        const char* tlsFiles;  // nullptr: none
        bool ownerServed;
    };
    const QString certificate = QString::fromStdString((folder.Path() / "owner.pem").native());
    const QString key = QString::fromStdString((folder.Path() / "owner-key.pem").native());
    const Case cases[] = {
        {"named on the command line", {"--certificate", certificate, "--key", key}, nullptr, true},
        {"listed in tls-files", {}, "owner.pem\nowner-key.pem\n", true},
        {"a key file that is missing", {}, "owner.pem\nmissing-key.pem\n", false},
        {"a certificate file that is a key", {}, "owner-key.pem\nowner-key.pem\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder.Path() / server::kTlsFilesFile);
        if (c.tlsFiles != nullptr) {
            WriteText(folder.Path() / server::kTlsFilesFile, c.tlsFiles);
        }
        Start(c.arguments);
        test::TlsPeer browser;
        ASSERT_TRUE(browser.Connect(port)) << server.Log();
        const std::string served = server::FingerprintOf(browser.Certificate());
        EXPECT_EQ(served, PrintedFingerprint());
        EXPECT_EQ(served == ownerFingerprint, c.ownerServed);
        EXPECT_EQ(Log().find("The owner's certificate was not loaded") != std::string::npos,
                  !c.ownerServed)
            << Log();
        ASSERT_TRUE(server.Terminate()) << server.Log();
    }
}

// Whatever follows a first byte of 0x16 ends that connection alone, reported once for the peer.
TEST_F(ServerTlsTest, GarbageAfterAHandshakeByteIsRefusedAndTheServerServesOn) {
    Start();
    const std::vector<std::string> garbage = {
        std::string("\x16\x03\x01\x00\x05hello, not a handshake", 27),
        std::string("\x16\xff\xff\xff\xff", 5) + std::string(300, '\xa5'),
        std::string("\x16\x03\x03\x13\x88", 5) + std::string(5000, '\0'),
        std::string("\x16GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
    };
    for (const std::string& bytes : garbage) {
        test::RawPeer peer = test::program::ConnectWhenListening(port);
        ASSERT_TRUE(peer.Write(bytes.data(), bytes.size()));
        EXPECT_TRUE(peer.WaitForClose(kWaitMs)) << server.Log();
    }
    EXPECT_TRUE(test::RunEventsUntil([&] {
        return server.Log().find("Refused a TLS connection from 127.0.0.1") != std::string::npos;
    }));
    const std::string log = server.Log();
    EXPECT_EQ(log.find("Refused a TLS connection"), log.rfind("Refused a TLS connection")) << log;

    // A peer that leaves after a whole handshake, as a browser's spare connection does, has
    // failed at nothing: the first failure of its address is its first refusal. It closes as a
    // browser does: an abort would reset the connection, and the kernel would throw away its
    // last handshake message before the server had read it.
    {
        test::TlsPeer spare;
        spare.SetSourceAddress("127.0.0.9");
        ASSERT_TRUE(spare.Connect(port)) << server.Log();
        spare.Socket().disconnectFromHost();
        EXPECT_TRUE(spare.Socket().state() == QAbstractSocket::UnconnectedState ||
                    spare.Socket().waitForDisconnected(kWaitMs));
    }
    test::RawPeer failing;
    failing.SetSourceAddress("127.0.0.9");
    ASSERT_TRUE(failing.Connect(port));
    ASSERT_TRUE(failing.Write(garbage.front().data(), garbage.front().size()));
    EXPECT_TRUE(failing.WaitForClose(kWaitMs));
    EXPECT_TRUE(test::RunEventsUntil([&] {
        return server.Log().find("Refused a TLS connection from 127.0.0.9") != std::string::npos;
    })) << server.Log();
    EXPECT_EQ(server.Log().find("from 127.0.0.9 (refusal"), std::string::npos) << server.Log();
    EXPECT_EQ(server.Log().find("remote host closed"), std::string::npos) << server.Log();
    EXPECT_EQ(test::StatusLineOf(test::FetchOverTls(port, test::GetRequest(port))),
              "HTTP/1.1 200 OK");
    EXPECT_TRUE(server.Running());
}

// A peer that refuses the server's own certificate, as a browser does before its user accepts
// it, is reported with what to do.
TEST_F(ServerTlsTest, APeerThatRefusesTheCertificateIsReportedWithWhatToDo) {
    Start();
    QProcess client;
    client.start("openssl", {"s_client", "-verify_return_error", "-connect",
                             QStringLiteral("127.0.0.1:%1").arg(port)});
    client.closeWriteChannel();
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    EXPECT_NE(client.exitCode(), 0);
    EXPECT_TRUE(test::RunEventsUntil([&] {
        return Log().find("Refused a TLS connection from 127.0.0.1") != std::string::npos;
    })) << Log();
    EXPECT_NE(Log().find("the peer did not accept the server's certificate: accept it on the "
                         "browser's warning page"),
              std::string::npos)
        << Log();
}

// Handshakes that never go on are held until the door's deadline, at most kMaxTlsHandshakes at
// once: one more is closed at once, and the rest of the port serves meanwhile.
TEST_F(ServerTlsTest, SilentHandshakesAreHeldAFewAtATimeUntilTheirDeadline) {
    Start();
    // Each from an address of its own, so that none gives its waiting place to another while its
    // first byte is on the way.
    std::vector<test::RawPeer> silent(server::kMaxTlsHandshakes + 1);
    for (std::size_t i = 0; i < silent.size(); ++i) {
        silent[i].SetSourceAddress("127.0.0." + std::to_string(i + 2));
        ASSERT_TRUE(silent[i].Connect(port));
        ASSERT_TRUE(silent[i].Write("\x16", 1));
    }
    const auto closedCount = [&silent] {
        return std::count_if(silent.begin(), silent.end(), [](test::RawPeer& peer) {
            char byte = 0;
            return peer.Readable(0) && ::recv(peer.Fd(), &byte, 1, MSG_PEEK) <= 0;
        });
    };
    EXPECT_TRUE(test::RunEventsUntil([&] { return closedCount() > 0; }, kWaitMs));
    EXPECT_EQ(closedCount(), 1);
    EXPECT_EQ(test::StatusLineOf(PlainAnswer(test::GetRequest(port))),
              "HTTP/1.1 308 Permanent Redirect");
    EXPECT_TRUE(
        test::RunEventsUntil([&] { return closedCount() == static_cast<long>(silent.size()); },
                             server::kTlsDoorDeadlineMs + kWaitMs))
        << server.Log();
    EXPECT_NE(Log().find("its handshake did not end in time"), std::string::npos) << Log();
    EXPECT_EQ(test::StatusLineOf(test::FetchOverTls(port, test::GetRequest(port))),
              "HTTP/1.1 200 OK");
}

// The caps hold over TLS: what waits to be sent counts its encrypted bytes, so a WebSocket peer
// that sends pings and never reads the answers is dropped as it is over plain TCP.
TEST_F(ServerTlsTest, AWebSocketPeerOverTlsThatNeverReadsIsDropped) {
    Start();
    test::TlsPeer peer;
    ASSERT_TRUE(peer.Connect(port)) << server.Log();
    ASSERT_TRUE(peer.Write(test::WebSocketRequest()));
    std::string head;
    ASSERT_TRUE(test::RunEventsUntil([&] {
        head += peer.Socket().readAll().toStdString();
        return head.find("\r\n\r\n") != std::string::npos;
    })) << server.Log();
    ASSERT_EQ(test::StatusLineOf(head), "HTTP/1.1 101 Switching Protocols");
    // From here on nothing is read: the kernel's buffers fill, then the server's queue.
    peer.Socket().setReadBufferSize(1);
    QByteArray pings;
    for (int i = 0; i < 64; ++i) {
        const std::vector<std::uint8_t> ping =
            test::ClientFrame(std::vector<std::uint8_t>(125, 0x5A), 0x9, 0x1B2C3D4Eu);
        pings.append(reinterpret_cast<const char*>(ping.data()),
                     static_cast<qsizetype>(ping.size()));
    }
    constexpr qint64 kMaxFloodBytes = qint64{256} << 20;
    constexpr char kNotReading[] = "The client does not read what is sent.";
    qint64 sent = 0;
    const bool dropped = test::RunEventsUntil(
        [&] {
            if (peer.Socket().state() != QAbstractSocket::ConnectedState) {
                return true;
            }
            // A few batches ahead of what has left, no more.
            if (peer.Socket().bytesToWrite() + peer.Socket().encryptedBytesToWrite() <
                    4 * pings.size() &&
                sent < kMaxFloodBytes) {
                peer.Socket().write(pings);
                sent += pings.size();
            }
            return Log().find(kNotReading) != std::string::npos;
        },
        60000);
    EXPECT_TRUE(dropped) << sent << " bytes of pings sent\n" << Log();
    EXPECT_TRUE(
        test::RunEventsUntil([&] { return Log().find(kNotReading) != std::string::npos; }, kWaitMs))
        << Log();
    EXPECT_EQ(test::StatusLineOf(test::FetchOverTls(port, test::GetRequest(port))),
              "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace tavrix
