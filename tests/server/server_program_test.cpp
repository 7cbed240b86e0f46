// The real TavrixServer program on a private X display, driven by a protocol client written
// here: what the handheld receives must be exactly what the desktop shows.
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "event_loop.h"
#include "loopback.h"
#include "png_decode.h"
#include "program_blocks.h"
#include "program_settings.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "sign_in.h"
#include "sway_session.h"
#include "temp_folder.h"
#include "unicode_keysym.h"
#include "virtual_keys.h"
#include "web_peer.h"
#include "wire_protocol.h"
#include "x11_painter.h"
#include "x11_test_window.h"
#include "xvfb_display.h"
#include "xwayland_display.h"

namespace tavrix::server {
namespace {

namespace fs = std::filesystem;
using test::DesktopPicture;
using test::PeerMessage;
using test::RawPeer;
using namespace test::program;

// The program's end wrote the settings it was started with back to its file in folder.
void ExpectSettingsSavedIn(const fs::path& folder) {
    ASSERT_TRUE(fs::exists(folder / "svconfig.cfg"));
    ServerSettings settings{};
    LoadServerSettings(folder, settings);
    EXPECT_EQ(settings.blockSize, kBlockSize);
    EXPECT_EQ(std::string(settings.password), "open sesame");
}

// The program with its own settings folder, and a protocol client's way in.
class ServerProgramFixture : public ::testing::Test {
protected:
    RawPeer ConnectWhenListening() { return test::program::ConnectWhenListening(port); }

    RawPeer SignIn(const View& view, std::uint16_t sequence) {
        return test::program::SignIn(port, view, sequence);
    }

    // Asks for a fast session with a 240 x 268 view; features is set to what its grant names.
    void SignInFastSession(RawPeer& peer, std::uint16_t& features) {
        peer = ConnectWhenListening();
        ASSERT_TRUE(peer.Write(test::InitializationMessage(
            "open sesame", ViewRequest{0, 0, 240, 268, 1, kFastSessionAsk})));
        PeerMessage grant;
        ASSERT_TRUE(test::ReadMessage(peer, grant, kWaitMs));
        ASSERT_EQ(grant.type, PTYPE_SESSIONGRANT);
        ASSERT_EQ(grant.payload.size(), sizeof(SessionGrant));
        features = ReadRecord<SessionGrant>(grant.payload.data()).features;
    }

    // Clients that sign in one after another, each told `reason` in its drop message and closed,
    // while a wrong password is still only that.
    void ExpectEachSignInIsTold(const std::string& reason, const View& view) {
        const struct {
            const char* password;
            std::string told;
        } clients[] = {
            {"open sesame", reason}, {"wrong", "Invalid password."}, {"open sesame", reason}};
        for (const auto& client : clients) {
            SCOPED_TRACE(client.password);
            RawPeer peer = ConnectWhenListening();
            ASSERT_TRUE(peer.Write(Initialization(client.password, view, 3)));
            PeerMessage told;
            ASSERT_TRUE(test::ReadMessage(peer, told, kWaitMs)) << server.Log();
            EXPECT_EQ(told.type, PTYPE_DROPMESSAGE);
            told.payload.push_back(0);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(told.payload.data())), client.told);
            EXPECT_TRUE(peer.WaitForClose(kWaitMs));
        }
    }

    // Ends the program as a service manager would and returns what it wrote.
    std::string Terminate() {
        EXPECT_TRUE(server.Terminate());
        return server.Log();
    }

    test::TempFolder folder;
    test::ServerProgram server{folder.Path()};
    int port = 0;
};

// The program serving a private X display that shows the asymmetric pattern.
class ServerProgramTest : public ServerProgramFixture {
protected:
    // xvfbArguments go to the display as they stand.
    explicit ServerProgramTest(const std::vector<std::string>& xvfbArguments = {})
        : display(kDesktopWidth, kDesktopHeight, xvfbArguments) {}

    void SetUp() override {
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        ASSERT_TRUE(test::PaintRoot(display.Name(), 0, 0, kDesktopWidth, kDesktopHeight,
                                    test::AsymmetricPattern));
        port = WriteProgramSettings(folder.Path());
    }

    // A test of the page over plain HTTP allows plain serving, as an owner behind a TLS proxy
    // does.
    void Start(const QStringList& arguments = {}) {
        ASSERT_TRUE(server.Start(display.Name(), arguments));
    }

    test::XvfbDisplay display;
};

TEST_F(ServerProgramTest, TheViewArrivesBlockByBlockAndChangesComeAgain) {
    Start();
    const View view{205, 150, 320, 188};
    RawPeer peer = SignIn(view, 7);
    const std::map<int, Block> first = ReceiveBlocks(peer, BlocksOfView(view));
    EXPECT_EQ(Keys(first), BlocksOfView(view));
    for (const auto& [index, block] : first) {
        EXPECT_EQ(block.version, 1);
        EXPECT_EQ(block.sequence, 7);
        ExpectBlockShows(block, view, test::AsymmetricPattern);
    }

    // A window opens on part of the view.
    const int boxX = view.x + 100, boxY = view.y + 50, boxWidth = 40, boxHeight = 30;
    const DesktopPicture changed = [&](int x, int y) {
        const bool inBox = x >= boxX && x < boxX + boxWidth && y >= boxY && y < boxY + boxHeight;
        return inBox ? test::AsymmetricPattern(x, y) ^ 0x808080u : test::AsymmetricPattern(x, y);
    };
    const std::set<int> touched = BlocksUnder(view, boxX, boxY, boxWidth, boxHeight);
    ASSERT_TRUE(test::PaintRoot(display.Name(), boxX, boxY, boxWidth, boxHeight, changed));
    const std::map<int, Block> second = ReceiveBlocks(peer, touched);
    EXPECT_EQ(Keys(second), touched);
    for (const auto& [index, block] : second) {
        EXPECT_EQ(block.version, 2);
        ExpectBlockShows(block, view, changed);
    }

    // Ending the program closes the connection and saves the settings, as Exit does.
    fs::remove(folder.Path() / "svconfig.cfg");
    const std::string log = Terminate();
    EXPECT_NE(log.find("TavrixServer: Connected to client."), std::string::npos) << log;
    // Which back end serves, and why the wlroots one does not.
    EXPECT_NE(log.find("Not serving a wlroots compositor: "), std::string::npos) << log;
    EXPECT_NE(log.find("Serving the X display named by DISPLAY."), std::string::npos) << log;
    EXPECT_TRUE(peer.WaitForClose());
    ExpectSettingsSavedIn(folder.Path());
}

TEST_F(ServerProgramTest, WrongPasswordsAndASecondClientAreTurnedAway) {
    Start();
    const View view{0, 0, 240, 268};
    for (const char* password : {"wrong", ""}) {
        RawPeer intruder = ConnectWhenListening();
        ASSERT_TRUE(intruder.Write(Initialization(password, view, 1)));
        PeerMessage drop;
        ASSERT_TRUE(test::ReadMessage(intruder, drop, kWaitMs));
        EXPECT_EQ(drop.type, PTYPE_DROPMESSAGE);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(drop.payload.data())),
                  "Invalid password.");
        EXPECT_TRUE(intruder.WaitForClose(kWaitMs));
    }

    RawPeer first = SignIn(view, 3);
    RawPeer second = ConnectWhenListening();
    EXPECT_TRUE(second.WaitForClose(kWaitMs));
    const std::map<int, Block> blocks = ReceiveBlocks(first, BlocksOfView(view));
    for (const auto& [index, block] : blocks) {
        ExpectBlockShows(block, view, test::AsymmetricPattern);
    }

    // A broken rule ends the connection with a report.
    ASSERT_TRUE(first.Write(test::MessageBytes(PTYPE_MOUSEINPUT, std::vector<std::uint8_t>(13))));
    EXPECT_TRUE(first.WaitForClose(kWaitMs));
    const std::string log = Terminate();
    EXPECT_NE(log.find("TavrixServer: Bad PTYPE_MOUSEINPUT (13)"), std::string::npos) << log;
}

// Browsers are served for the machine's own addresses and the names listed in allowed-hosts
// beside the settings; another name is refused and reported, with the file to list it in, and
// so is a WebSocket from a page of another site, while the program's own page and its session
// are served on.
TEST_F(ServerProgramTest, BrowsersAreServedOnlyForItsOwnNamesAndFromItsOwnPage) {
    const fs::path allowedHosts = folder.Path() / "allowed-hosts";
    { std::ofstream(allowedHosts) << "# the TLS proxy in front\ndesktop.example.net\n"; }
    Start({"--plain-web"});
    const auto ask = [&](const std::string& headers) {
        RawPeer peer = ConnectWhenListening();
        EXPECT_TRUE(peer.Write(test::Bytes("GET / HTTP/1.1\r\n" + headers + "\r\n")));
        return test::StatusLineOf(test::ReadFromServer(peer, test::UntilClosed, kWaitMs));
    };
    EXPECT_EQ(ask("Host: 127.0.0.1:" + std::to_string(port) + "\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(ask("Host: desktop.example.net\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(ask("Host: evil.example\r\n"), "HTTP/1.1 403 Forbidden");
    const std::string report =
        "TavrixServer: Refused a request from 127.0.0.1 for \"evil.example\"";
    EXPECT_TRUE(test::RunEventsUntil([&] { return server.Log().find(report) != std::string::npos; },
                                     kWaitMs));
    EXPECT_NE(server.Log().find("list the name in " + allowedHosts.native() + "."),
              std::string::npos)
        << server.Log();

    RawPeer foreign = ConnectWhenListening();
    ASSERT_TRUE(foreign.Write(test::Bytes(
        "GET /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nOrigin: http://127.0.0.1:8000\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
    EXPECT_EQ(test::StatusLineOf(test::ReadFromServer(foreign, test::UntilClosed, kWaitMs)),
              "HTTP/1.1 403 Forbidden");

    RawPeer page;
    SignInChallenge challenge{};
    ASSERT_TRUE(test::RawWebSocket(page, port, 0, &challenge)) << server.Log();
    ASSERT_TRUE(page.Write(test::PasswordAnswerFrame("open sesame", challenge)));
    const std::string reply = test::ReadFromServer(
        page, [](const std::string& bytes) { return !test::FrameOpcodes(bytes).empty(); }, kWaitMs);
    // A binary frame of less than 126 bytes: its opcode and length, then the message.
    ASSERT_GT(reply.size(), 2 + sizeof(MessageHeader)) << server.Log();
    EXPECT_EQ(test::FrameOpcodes(reply).front(), 0x2);
    EXPECT_EQ(
        ReadRecord<MessageHeader>(reinterpret_cast<const std::uint8_t*>(reply.data()) + 2).type,
        PTYPE_SERVERREPLY);
}

// How often text occurs in log.
std::size_t Occurrences(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// A browser's visit: page fetches, some of whose requests come only after the server has taken
// the connection, then a sign-in with a wrong password over the page's WebSocket. The operator
// reads of one client that connected, and of one failed sign-in with its address.
TEST_F(ServerProgramTest, APageVisitIsOneConnectionAndAWrongPasswordOneLine) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "tavrix.network.debug=true");
    server.SetEnvironment(environment);
    Start({"--plain-web"});
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Fetch {
        const char* path;
        bool requestComesLater;
        const char* status;
    };
    const Fetch fetches[] = {
        {"/", false, "HTTP/1.1 200 OK"},           {"/", true, "HTTP/1.1 200 OK"},
        {"/tavrix.js", true, "HTTP/1.1 200 OK"},   {"/favicon.ico", true, "HTTP/1.1 404 Not Found"},
        {"/session.js", false, "HTTP/1.1 200 OK"},
    };
    for (const Fetch& fetch : fetches) {
        SCOPED_TRACE(fetch.path);
        const std::size_t taken = Occurrences(server.Log(), "(TCP): classifying");
        RawPeer peer = ConnectWhenListening();
        if (fetch.requestComesLater) {
            ASSERT_TRUE(test::RunEventsUntil(
                [&] { return Occurrences(server.Log(), "(TCP): classifying") > taken; }, kWaitMs))
                << server.Log();
        }
        ASSERT_TRUE(peer.Write(
            test::Bytes("GET " + std::string(fetch.path) + " HTTP/1.1\r\n" + host + "\r\n")));
        EXPECT_EQ(test::StatusLineOf(test::ReadFromServer(peer, test::UntilClosed, kWaitMs)),
                  fetch.status);
    }

    RawPeer page;
    SignInChallenge challenge{};
    ASSERT_TRUE(test::RawWebSocket(page, port, 0, &challenge)) << server.Log();
    ASSERT_TRUE(page.Write(test::PasswordAnswerFrame("guess", challenge)));
    const std::string answer = test::ReadFromServer(page, test::UntilClosed, kWaitMs);
    EXPECT_NE(answer.find("Invalid password."), std::string::npos);
    const std::string log = Terminate();
    EXPECT_EQ(Occurrences(log, "TavrixServer: Connected to client."), 1u) << log;
    EXPECT_EQ(Occurrences(log, "TavrixServer: Wrong password from 127.0.0.1; answered at once."),
              1u)
        << log;
    EXPECT_EQ(Occurrences(log, "TavrixServer: Wrong password"), 1u) << log;
}

// The page signs in by answering the challenge its own WebSocket was sent: the answer proves
// the password for that challenge only, so one seen on the wire is refused on any other
// connection, and again on its own; a sign-in of the handheld's kind is refused on a
// WebSocket, and the page's kind is no message a TCP client may send.
TEST_F(ServerProgramTest, ThePageSignsInByAnsweringItsOwnChallengeOnce) {
    Start({"--plain-web"});
    // The drop text the server ends the connection with, or what it sent instead.
    const auto toldOnClose = [&](RawPeer& peer) {
        const std::vector<PeerMessage> messages =
            test::MessagesInFrames(test::ReadFromServer(peer, test::UntilClosed, kWaitMs));
        if (messages.empty() || messages.back().type != PTYPE_DROPMESSAGE) {
            return std::string("no drop message");
        }
        return std::string(reinterpret_cast<const char*>(messages.back().payload.data()));
    };
    RawPeer first = ConnectWhenListening();
    first.Close();
    SignInChallenge seen{};
    ASSERT_TRUE(test::RawWebSocket(first, port, 0, &seen)) << server.Log();
    const std::vector<std::uint8_t> answer = test::PasswordAnswerFrame("open sesame", seen);
    ASSERT_TRUE(first.Write(answer));
    const std::vector<PeerMessage> reply = test::MessagesInFrames(test::ReadFromServer(
        first, [](const std::string& bytes) { return !test::FrameOpcodes(bytes).empty(); },
        kWaitMs));
    ASSERT_FALSE(reply.empty()) << server.Log();
    EXPECT_EQ(reply.front().type, PTYPE_SERVERREPLY);
    // The same answer again on its own connection.
    ASSERT_TRUE(first.Write(answer));
    EXPECT_EQ(toldOnClose(first), "The sign-in challenge was already answered.");

    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>(const SignInChallenge&)> send;
        const char* told;
    };
    const Case cases[] = {
        {"the answer seen on another connection", [&](const SignInChallenge&) { return answer; },
         "Invalid password."},
        {"a wrong password",
         [](const SignInChallenge& challenge) {
             return test::PasswordAnswerFrame("guess", challenge);
         },
         "Invalid password."},
        {"the handheld's sign-in",
         [](const SignInChallenge&) {
             return test::ClientFrame(Initialization("open sesame", {0, 0, 240, 268}, 1));
         },
         "This page is out of date: reload it to sign in."},
        {"the right password",
         [](const SignInChallenge& challenge) {
             return test::PasswordAnswerFrame("open sesame", challenge);
         },
         "no drop message"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        RawPeer page;
        SignInChallenge challenge{};
        ASSERT_TRUE(test::RunEventsUntil(
            [&] { return test::RawWebSocket(page, port, 0, &challenge); }, kWaitMs))
            << server.Log();
        EXPECT_NE(std::memcmp(challenge.challenge, seen.challenge, kChallengeSize), 0);
        ASSERT_TRUE(page.Write(row.send(challenge)));
        if (std::string(row.told) == "no drop message") {
            const std::vector<PeerMessage> served = test::MessagesInFrames(test::ReadFromServer(
                page, [](const std::string& bytes) { return !test::FrameOpcodes(bytes).empty(); },
                kWaitMs));
            ASSERT_FALSE(served.empty());
            EXPECT_EQ(served.front().type, PTYPE_SERVERREPLY);
        } else {
            EXPECT_EQ(toldOnClose(page), row.told);
        }
    }

    // Over TCP the page's answer is a message of no known type. The server may still be ending
    // the page signed in last, which turns a newcomer away unread: try again.
    const std::string unknown = "TavrixServer: Unknown message type (13, 144)";
    for (int attempt = 0; attempt < 20 && server.Log().find(unknown) == std::string::npos;
         ++attempt) {
        RawPeer handheld = ConnectWhenListening();
        ASSERT_TRUE(handheld.Write(test::SignInAnswerMessage(
            test::PasswordAnswer("open sesame", seen, ViewRequest{0, 0, 240, 268, 1, 0}))));
        EXPECT_TRUE(handheld.WaitForClose(kWaitMs));
        test::RunEventsUntil([&] { return server.Log().find(unknown) != std::string::npos; }, 200);
    }
    const std::string log = Terminate();
    EXPECT_NE(log.find(unknown), std::string::npos) << log;
}

// Another program holds the port: the server says so once, keeps trying quietly, and says
// "Listening." once it listens, when the port is free.
TEST_F(ServerProgramTest, APortInUseIsSaidOnceAndListenedOnWhenFree) {
    auto holder = std::make_unique<test::RawListener>();
    const int held = holder->Port();
    port = test::WriteServerSettings(folder.Path(), "open sesame", [&](ServerSettings& settings) {
        settings.blockSize = kBlockSize;
        settings.port = held;
    });
    Start();
    const std::string inUse = "TavrixServer: Port " + std::to_string(held) +
                              " is in use by another program: TavrixServer listens as soon as it "
                              "is free.";
    ASSERT_TRUE(test::RunEventsUntil([&] { return server.Log().find(inUse) != std::string::npos; },
                                     kWaitMs))
        << server.Log();
    // Tried again a few times meanwhile, quietly.
    test::RunEventsFor(1000);
    EXPECT_EQ(Occurrences(server.Log(), inUse), 1u) << server.Log();
    EXPECT_EQ(server.Log().find("Listening."), std::string::npos) << server.Log();
    EXPECT_EQ(server.Log().find("http://"), std::string::npos) << server.Log();

    holder.reset();
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return server.Log().find("TavrixServer: Listening.") != std::string::npos; },
        kWaitMs))
        << server.Log();
    const View view{0, 0, 240, 268};
    RawPeer client = SignIn(view, 1);
    PeerMessage block;
    ASSERT_TRUE(test::ReadMessage(client, block, kWaitMs)) << server.Log();
    EXPECT_EQ(block.type, PTYPE_BLOCKUPDATE);
    EXPECT_EQ(Occurrences(Terminate(), inUse), 1u);
}

TEST_F(ServerProgramTest, WithoutADisplayTheProgramSaysSoAndListensNowhere) {
    ASSERT_TRUE(server.Start(":999"));
    // The error box waits for the user; the operator sees the reason on stderr.
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return server.Log().find("Could not create a render context") != std::string::npos; },
        kWaitMs));
    RawPeer peer;
    EXPECT_FALSE(peer.Connect(port));
}

// A settings file that cannot be read is named with the reason, and the program runs on with
// the defaults without writing over it at its end.
// The X display dies under the server, with a client signed in or none, headless or with its
// window on that display: the server ends as on Exit, with its settings saved and a line saying
// why, and its exit status tells that it did not end as asked.
TEST(ServerProgramDisplayLossTest, LosingTheXDisplayEndsTheServerWithItsSettingsSaved) {
    const struct {
        bool signedIn;
        const char* qtPlatform;
    } cases[] = {{true, "offscreen"}, {false, "offscreen"}, {true, "xcb"}};
    for (const auto& c : cases) {
        const bool signedIn = c.signedIn;
        SCOPED_TRACE(std::string(signedIn ? "a client signed in, " : "no client, ") + c.qtPlatform);
        test::XvfbDisplay display(kDesktopWidth, kDesktopHeight);
        ASSERT_TRUE(display.Started()) << "Xvfb could not be started";
        test::TempFolder folder;
        const int port = WriteProgramSettings(folder.Path());
        test::ServerProgram server(folder.Path(), c.qtPlatform);
        ASSERT_TRUE(server.Start(display.Name()));
        // Without a client nothing is grabbed: the change watch's connection finds the loss.
        const View view{0, 0, 240, 268};
        RawPeer peer = signedIn ? test::program::SignIn(port, view, 4)
                                : test::program::ConnectWhenListening(port);
        if (signedIn) {
            ReceiveBlocks(peer, BlocksOfView(view));
        }
        fs::remove(folder.Path() / "svconfig.cfg");

        display.Kill();
        EXPECT_EQ(server.AwaitExit(), 1) << server.Log();
        const std::string log = server.Log();
        EXPECT_NE(log.find("TavrixServer: The X display " + display.Name() +
                           " went away. TavrixServer ends; its settings are saved.\n"),
                  std::string::npos)
            << log;
        // Xlib's own line, which came before the process ended at once, does not.
        EXPECT_EQ(log.find("X connection to"), std::string::npos) << log;
        EXPECT_TRUE(peer.WaitForClose());
        ExpectSettingsSavedIn(folder.Path());
    }
}

TEST_F(ServerProgramTest, AnUnreadableSettingsFileIsReportedAndKept) {
    const fs::path file = folder.Path() / "svconfig.cfg";
    fs::remove(file);
    fs::create_directory(file);
    Start();
    const std::string report = "Cannot read the settings file " + file.native() +
                               ": it is not a regular file. The server runs with the default "
                               "settings and will not save them.";
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return server.Log().find("Listening. " + report) != std::string::npos; }, kWaitMs))
        << server.Log();
    const std::string log = Terminate();
    EXPECT_TRUE(fs::is_directory(file)) << log;
}

// A headless server whose display is wrong shows a box that nobody can answer; every signal
// that ends a program still ends it as Exit does, with its settings saved.
// A server whose desktop cannot be captured says so and keeps running: headless on standard
// error alone, with a window also in a message box that nobody may answer. Every quit signal
// ends it all the same, and the settings are saved.
TEST_F(ServerProgramTest, QuitSignalsEndItWhileCaptureHasFailed) {
    struct Case {
        const char* qtPlatform;
        int signal;
    };
    const Case cases[] = {{"offscreen", SIGTERM},
                          {"xcb", SIGTERM},
                          {"xcb", SIGINT},
                          {"xcb", SIGHUP},
                          {"xcb", SIGQUIT}};
    for (const Case& run : cases) {
        SCOPED_TRACE(std::string(run.qtPlatform) + ", " + strsignal(run.signal));
        test::TempFolder runFolder;
        fs::copy_file(folder.Path() / "svconfig.cfg", runFolder.Path() / "svconfig.cfg");
        test::ServerProgram program(runFolder.Path(), run.qtPlatform);
        // DISPLAY names no display, so capture fails; a window goes to the test's display.
        ASSERT_TRUE(program.Start(":999", {"-display", QString::fromStdString(display.Name())}));
        ASSERT_TRUE(test::RunEventsUntil(
            [&] {
                return program.Log().find("Could not create a render context") != std::string::npos;
            },
            kWaitMs));
        const fs::path settingsFile = runFolder.Path() / "svconfig.cfg";
        fs::remove(settingsFile);
        ASSERT_TRUE(program.EndWith(run.signal)) << program.Log();
        ASSERT_TRUE(fs::exists(settingsFile));
        ServerSettings settings{};
        LoadServerSettings(runFolder.Path(), settings);
        EXPECT_EQ(settings.blockSize, kBlockSize);
        EXPECT_EQ(std::string(settings.password), "open sesame");
    }
}

// A display without the Damage extension: the server says so once and looks at the view every
// frame interval, so changes still arrive.
class ServerProgramWithoutDamageTest : public ServerProgramTest {
protected:
    ServerProgramWithoutDamageTest() : ServerProgramTest({"-extension", "DAMAGE"}) {}
};

TEST_F(ServerProgramWithoutDamageTest, AChangeInTheViewStillArrives) {
    Start();
    const View view{100, 80, 240, 268};
    RawPeer peer = SignIn(view, 5);
    ReceiveBlocks(peer, BlocksOfView(view));
    const int boxX = view.x + 30, boxY = view.y + 200, boxWidth = 50, boxHeight = 20;
    const DesktopPicture changed = [&](int x, int y) {
        const bool inBox = x >= boxX && x < boxX + boxWidth && y >= boxY && y < boxY + boxHeight;
        return inBox ? 0x20C040u : test::AsymmetricPattern(x, y);
    };
    ASSERT_TRUE(test::PaintRoot(display.Name(), boxX, boxY, boxWidth, boxHeight, changed));
    const std::set<int> touched = BlocksUnder(view, boxX, boxY, boxWidth, boxHeight);
    const std::map<int, Block> second = ReceiveBlocks(peer, touched);
    EXPECT_EQ(Keys(second), touched);
    for (const auto& [index, block] : second) {
        EXPECT_EQ(block.version, 2);
        ExpectBlockShows(block, view, changed);
    }
    const std::string log = Terminate();
    EXPECT_NE(log.find("The X display offers no Damage extension"), std::string::npos) << log;
}

// TavrixServer inside a headless sway, with no X display at all: the wlroots back end serves the
// compositor's picture.
class ServerProgramOnSwayTest : public ServerProgramFixture {
protected:
    void SetUp() override {
        if (!test::SwaySession::Installed()) {
            GTEST_SKIP() << "sway is not installed (scripts/install-deps installs it), so there "
                            "is no wlroots compositor to serve";
        }
        ASSERT_TRUE(session.Started()) << session.Log();
        port = WriteProgramSettings(folder.Path());
        server.SetWaylandDisplay(session.Socket());
        ASSERT_TRUE(server.Start(""));
    }

    static QImage Picture() {
        QImage picture(kDesktopWidth, kDesktopHeight, QImage::Format_RGB32);
        for (int y = 0; y < kDesktopHeight; ++y) {
            for (int x = 0; x < kDesktopWidth; ++x) {
                picture.setPixel(x, y, 0xFF000000u | test::AsymmetricPattern(x, y));
            }
        }
        return picture;
    }

    test::SwaySession session{Picture()};
};

TEST_F(ServerProgramOnSwayTest, TheCompositorsPictureAndItsPreviewArrivePixelExact) {
    const View view{205, 150, 320, 188};
    RawPeer peer = SignIn(view, 4);
    // The background is drawn by a client of its own, shortly after sway starts: blocks drawn
    // before it come again once it shows.
    std::map<int, Block> latest;
    ASSERT_TRUE(ReceivePicture(peer, view, test::AsymmetricPattern, latest))
        << "the picture never arrived whole";
    for (const auto& [index, block] : latest) {
        EXPECT_EQ(block.sequence, 4);
        ExpectBlockShows(block, view, test::AsymmetricPattern);
    }
    ExpectPreviewShows(peer, view, test::AsymmetricPattern);
    const std::string log = Terminate();
    EXPECT_NE(log.find("Serving the wlroots compositor at WAYLAND_DISPLAY " + session.Socket()),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Cannot open the X display"), std::string::npos) << log;
    // sway offers its clipboard to the server.
    EXPECT_EQ(log.find("No clipboard"), std::string::npos) << log;
}

TEST_F(ServerProgramOnSwayTest, AClickAndATypedKeyReachTheWindowUnderThePointer) {
    // wev writes to a pipe: line buffering hands each event over as it is logged.
    ASSERT_TRUE(session.Launch("stdbuf", {"-oL", "wev"}));
    ASSERT_TRUE(session.AwaitWindow("wev")) << session.Log();
    RawPeer peer = SignIn(View{0, 0, 240, 268}, 2);
    const std::int32_t x = test::SwaySession::kWindowX + 10;
    const std::int32_t y = test::SwaySession::kWindowY + 20;
    for (const std::uint32_t buttons : {kLeftButton, 0u}) {
        std::vector<std::uint8_t> mouse(sizeof(MouseInput));
        WriteRecord(MouseInput{x, y, buttons}, mouse.data());
        ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_MOUSEINPUT, mouse)));
    }
    std::vector<std::uint8_t> key(sizeof(KeyInput));
    WriteRecord(KeyInput{VK_A + 1, kShiftModifier}, key.data());
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_KEYINPUT, key)));
    const auto logged = [&](const std::string& text) {
        return test::RunEventsUntil(
            [&] { return session.ClientOutput().find(text) != std::string::npos; }, kWaitMs);
    };
    EXPECT_TRUE(logged("(left), state: 1 (pressed)")) << session.ClientOutput();
    EXPECT_TRUE(logged("(left), state: 0 (released)")) << session.ClientOutput();
    EXPECT_TRUE(logged("sym: B ")) << session.ClientOutput();
    const std::string log = Terminate();
    EXPECT_EQ(log.find("cannot drive"), std::string::npos) << log;
}

// In a fast session the wheel turns as discrete axis steps and any character arrives as its
// keysym, through the keymap's spare keys.
TEST_F(ServerProgramOnSwayTest, WheelStepsAndAnyCharacterReachTheWindowInAFastSession) {
    ASSERT_TRUE(session.Launch("stdbuf", {"-oL", "wev"}));
    ASSERT_TRUE(session.AwaitWindow("wev")) << session.Log();
    RawPeer peer;
    std::uint16_t features = 0;
    ASSERT_NO_FATAL_FAILURE(SignInFastSession(peer, features));
    constexpr std::uint16_t kInput = kGrantWheel | kGrantKeysyms;
    EXPECT_EQ(features & kInput, kInput);
    std::vector<std::uint8_t> wheel(sizeof(WheelInput));
    WriteRecord(
        WheelInput{test::SwaySession::kWindowX + 10, test::SwaySession::kWindowY + 20, 2, -1},
        wheel.data());
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_WHEELINPUT, wheel)));
    std::vector<std::string> logged = {"axis: 0 (vertical), discrete: 2",
                                       "axis: 1 (horizontal), discrete: -1"};
    for (const char32_t character :
         std::u32string(U"\u00e9\u20ac\u00df \u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d")) {
        std::vector<std::uint8_t> keysym(sizeof(KeysymInput));
        WriteRecord(KeysymInput{KeysymOfCodePoint(character), kKeysymPressAndRelease, {}},
                    keysym.data());
        ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_KEYSYMINPUT, keysym)));
        logged.push_back("sym: " + test::KeysymName(KeysymOfCodePoint(character)) + " ");
    }
    // In the order sent.
    std::size_t at = 0;
    for (const std::string& text : logged) {
        EXPECT_TRUE(test::RunEventsUntil(
            [&] { return session.ClientOutput().find(text, at) != std::string::npos; }, kWaitMs))
            << text << " is missing from:\n"
            << session.ClientOutput();
        at = session.ClientOutput().find(text, at);
    }
    Terminate();
}

// A fast session shares the compositor's clipboard both ways: what the desktop copied before the
// sign-in and after it reaches the client (too large as only that), and the client's text is
// what programs on the desktop paste, from either selection.
TEST_F(ServerProgramOnSwayTest, TheClipboardTravelsBothWaysInAFastSession) {
    const auto copy = [&](const std::string& text) {
        return session.Launch("wl-copy", {"--foreground", "--type", "text/plain;charset=utf-8"},
                              QByteArray::fromStdString(text));
    };
    const auto paste = [&](bool primary) {
        QByteArray output;
        QStringList arguments = {"--no-newline"};
        if (primary) {
            arguments << "--primary";
        }
        return session.Run("wl-paste", arguments, output) ? output.toStdString() : "(none)";
    };
    ASSERT_TRUE(copy("copied before"));
    ASSERT_TRUE(test::RunEventsUntil([&] { return paste(false) == "copied before"; }, kWaitMs));
    RawPeer peer;
    std::uint16_t features = 0;
    ASSERT_NO_FATAL_FAILURE(SignInFastSession(peer, features));
    EXPECT_NE(features & kGrantClipboard, 0);
    // The next clipboard message, past the pictures; its text, or what its length says.
    const auto received = [&]() -> std::string {
        PeerMessage message;
        for (int read = 0; read < 1000 && test::ReadMessage(peer, message, kWaitMs); ++read) {
            if (message.type == PTYPE_CLIPBOARDTEXT && message.payload.size() >= 4) {
                const auto header = ReadRecord<ClipboardHeader>(message.payload.data());
                return header.textLength > kMaxClipboardText
                           ? "too large"
                           : std::string(message.payload.begin() + 4, message.payload.end());
            }
        }
        return "(none)";
    };
    EXPECT_EQ(received(), "copied before") << server.Log();
    const std::string utf8 = "é€ß Привет 你好";
    ASSERT_TRUE(copy(utf8));
    EXPECT_EQ(received(), utf8) << server.Log();
    ASSERT_TRUE(copy(std::string(2 * kMaxClipboardText, 'x')));
    EXPECT_EQ(received(), "too large");

    const std::string phone = "from the phone: " + utf8;
    std::vector<std::uint8_t> payload(sizeof(ClipboardHeader) + phone.size());
    WriteRecord(ClipboardHeader{static_cast<std::uint32_t>(phone.size())}, payload.data());
    std::copy(phone.begin(), phone.end(), payload.begin() + sizeof(ClipboardHeader));
    ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_CLIPBOARDTEXT, payload)));
    EXPECT_TRUE(test::RunEventsUntil([&] { return paste(false) == phone; }, kWaitMs));
    EXPECT_EQ(paste(true), phone);
    const std::string log = Terminate();
    // Text is never logged.
    EXPECT_EQ(log.find("from the phone"), std::string::npos) << log;
    EXPECT_EQ(log.find("copied before"), std::string::npos) << log;
}

// sway dies under a signed-in server: the client is told why and dropped, standard error says it
// once, and the server runs on, telling a client that signs in later the same.
TEST_F(ServerProgramOnSwayTest, ACompositorThatGoesAwayIsSaidAndEveryClientIsToldWhy) {
    const View view{0, 0, 240, 268};
    RawPeer peer = SignIn(view, 2);
    ReceiveBlocks(peer, BlocksOfView(view));
    session.Kill();
    // Blocks on their way may come before the reason.
    PeerMessage drop;
    do {
        ASSERT_TRUE(test::ReadMessage(peer, drop, kWaitMs)) << server.Log();
    } while (drop.type == PTYPE_BLOCKUPDATE);
    ASSERT_EQ(drop.type, PTYPE_DROPMESSAGE);
    ASSERT_FALSE(drop.payload.empty());
    ASSERT_EQ(drop.payload.back(), 0);
    const std::string reason(reinterpret_cast<const char*>(drop.payload.data()));
    EXPECT_EQ(reason.rfind("The Wayland compositor went away (its ", 0), 0u) << reason;
    const std::string ending =
        "): nothing is captured. Restart TavrixServer once the compositor runs again.";
    EXPECT_TRUE(reason.size() > ending.size() &&
                reason.compare(reason.size() - ending.size(), ending.size(), ending) == 0)
        << reason;
    EXPECT_TRUE(peer.WaitForClose(kWaitMs));

    // A later client signs in and is told the same; a wrong password is still only that.
    ExpectEachSignInIsTold(reason, view);

    const std::string log = Terminate();
    const std::string line = "TavrixServer: " + reason + "\n";
    const std::size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("The Wayland compositor went away", first + line.size()), std::string::npos)
        << log;
}

// A Wayland session whose portal failed, with DISPLAY naming its rootless Xwayland: the server
// says once that this display gives no picture and what to do instead, and every client that
// signs in is told the same and dropped, rather than shown a black view that takes its typing.
TEST_F(ServerProgramFixture, ARootlessXwaylandIsSaidOnceAndEveryClientIsToldWhy) {
    if (!test::SwaySession::Installed() || !test::XwaylandDisplay::Installed()) {
        GTEST_SKIP() << "sway or Xwayland is not installed (scripts/install-deps installs both)";
    }
    QImage background(kDesktopWidth, kDesktopHeight, QImage::Format_RGB32);
    background.fill(0xFF204060u);
    test::SwaySession session(background);
    ASSERT_TRUE(session.Started()) << session.Log();
    test::XwaylandDisplay xwayland(session, true);
    ASSERT_TRUE(xwayland.Started()) << xwayland.Log();
    port = WriteProgramSettings(folder.Path());
    ASSERT_TRUE(server.Start(xwayland.Name()));
    const std::string reason =
        "Cannot capture the desktop: this X display is a rootless Xwayland, which gives no "
        "picture of its desktop: run TavrixServer in the Wayland session itself (the desktop "
        "portal), or on an X session.";

    // The status line says it as the server starts listening.
    ASSERT_TRUE(test::RunEventsUntil(
        [&] {
            return server.Log().find("TavrixServer: Listening. " + reason) != std::string::npos;
        },
        kWaitMs))
        << server.Log();

    // Each client is told at sign-in; a wrong password is still only that.
    ExpectEachSignInIsTold(reason, View{0, 0, 240, 268});

    const std::string log = Terminate();
    EXPECT_NE(log.find("Serving the X display named by DISPLAY."), std::string::npos) << log;
    const std::size_t said = log.find(reason);
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("rootless Xwayland", said + reason.size()), std::string::npos) << log;
}

}  // namespace
}  // namespace tavrix::server
