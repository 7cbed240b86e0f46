#include "control_window.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "about_dialog.h"
#include "capture_session.h"
#include "client_connection.h"
#include "event_loop.h"
#include "loopback.h"
#include "memory_capture.h"
#include "message_box.h"
#include "password_digest.h"
#include "request_recorder.h"
#include "server_engine.h"
#include "server_parts.h"
#include "server_settings.h"
#include "temp_folder.h"
#include "web_address.h"
#include "web_security.h"

namespace tavrix::server {
namespace {

using test::MessageBoxAnswer;
using test::RunEventsUntil;

// A port that was free a moment ago.
int FreePort() {
    test::RawListener probe;
    return probe.Port();
}

// The real control window, headless, over a desktop in memory.
class ControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadServerSettings(folder.Path(), server.settings);  // the defaults
        server.settings.port = FreePort();
        std::strcpy(server.settings.password, "pw");
    }

    template <class Widget>
    Widget* Field(const char* name) {
        auto* widget = window.findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Type(const char* name, const std::string& text) {
        Field<QLineEdit>(name)->setText(QString::fromStdString(text));
    }
    std::string Text(const char* name) { return Field<QLineEdit>(name)->text().toStdString(); }
    void Apply() { Field<QPushButton>("apply")->click(); }

    test::RawPeer SignIn() {
        test::RawPeer peer;
        EXPECT_TRUE(RunEventsUntil([&] { return peer.Connect(server.settings.port); }));
        InitializationPayload init{};
        const Digest digest = PasswordDigest("pw");
        std::memcpy(init.digest, digest.data(), digest.size());
        init.view = ViewRequest{0, 0, 320, 188, 1, 0};
        std::vector<std::uint8_t> payload(sizeof(init));
        WriteRecord(init, payload.data());
        EXPECT_TRUE(peer.Write(test::MessageBytes(PTYPE_INITIALIZATION, payload)));
        EXPECT_TRUE(RunEventsUntil([&] { return server.connection.IsConnected(); }));
        return peer;
    }

    test::TempFolder folder;
    platform::MemoryCapture desktop{800, 600};
    ControlWindow window;
    ServerParts<> server{desktop, &window};
    ServerEngine engine{server.settings, server.capture, server.connection, server.status, &window};
};

TEST_F(ControlWindowTest, OpeningShowsTheSettingsAndStartsServing) {
    server.settings.blockSize = 64;
    server.settings.useJpeg = 1;
    server.settings.jpegQuality = 42;
    window.show();
    ASSERT_TRUE(window.Open(engine));
    EXPECT_EQ(window.windowTitle().toStdString(), "Tavrix Server");
    EXPECT_EQ(Text("blockSize"), "64");
    EXPECT_EQ(Text("frameInterval"), "25");
    EXPECT_EQ(Text("maxBlocksPerFrame"), "1");
    EXPECT_TRUE(Field<QCheckBox>("useJpeg")->isChecked());
    EXPECT_EQ(Field<QSlider>("jpegQuality")->value(), 42);
    EXPECT_EQ(Text("port"), std::to_string(server.settings.port));
    EXPECT_EQ(Text("password"), "pw");
    EXPECT_EQ(Text("status"),
              "Listening. " + WebClientRemark(WebClientAddresses(server.settings.port)));
    EXPECT_TRUE(engine.Serving());
    EXPECT_TRUE(
        RunEventsUntil([&] { return server.connection.ListeningPort() == server.settings.port; }));
}

TEST_F(ControlWindowTest, ApplyClampsEveryEntry) {
    ASSERT_TRUE(window.Open(engine));
    struct Case {
        const char* field;
        std::string entry;
        std::int32_t ServerSettings::*setting;
        std::int32_t stored;
        const char* shown;
    };
    const Case cases[] = {
        {"blockSize", "3", &ServerSettings::blockSize, 4, "4"},
        {"blockSize", "letters", &ServerSettings::blockSize, 4, "4"},
        {"blockSize", "200", &ServerSettings::blockSize, 160, "160"},
        {"blockSize", "48px", &ServerSettings::blockSize, 48, "48"},
        {"frameInterval", "0", &ServerSettings::frameInterval, 1, "1"},
        {"frameInterval", "5000", &ServerSettings::frameInterval, 1000, "1000"},
        {"maxBlocksPerFrame", "0", &ServerSettings::maxBlocksPerFrame, 1, "1"},
        {"maxBlocksPerFrame", "99999999999", &ServerSettings::maxBlocksPerFrame, 4096, "4096"},
        {"port", "0", &ServerSettings::port, 1, "1"},
        {"port", "70000", &ServerSettings::port, 70000, "70000"},
        {"port", "2000000000", &ServerSettings::port, 1073741824, "1073741824"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.entry);
        Type(c.field, c.entry);
        Apply();
        EXPECT_EQ(server.settings.*c.setting, c.stored);
        EXPECT_EQ(Text(c.field), c.shown);
    }
    Type("password", std::string(70, 'p'));
    Field<QCheckBox>("useJpeg")->setChecked(true);
    Field<QSlider>("jpegQuality")->setValue(77);
    Apply();
    EXPECT_EQ(std::string(server.settings.password), std::string(63, 'p'));
    EXPECT_EQ(Text("password"), std::string(63, 'p'));
    EXPECT_EQ(server.settings.useJpeg, 1);
    EXPECT_EQ(server.settings.jpegQuality, 77);
}

// A password cut in the middle of a character would never match the client's digest: the window
// keeps whole characters, as TavrixMobile does.
TEST_F(ControlWindowTest, ALongNonAsciiPasswordKeepsWholeCharacters) {
    ASSERT_TRUE(window.Open(engine));
    std::string accents;
    for (int i = 0; i < 40; ++i) {
        accents += "\xC3\xA9";  // é, 80 bytes in all
    }
    Type("password", accents);
    Apply();
    EXPECT_EQ(std::string(server.settings.password), accents.substr(0, 62));
}

TEST_F(ControlWindowTest, StatusLineTellsWhatKeepsTheServerFromWorkingAsSet) {
    ASSERT_TRUE(window.Open(engine));
    Type("port", "70000");
    Apply();
    EXPECT_EQ(Text("status"),
              "Port 70000 is invalid: choose a port from 1 to 65535 and press Apply.");
    test::RunEventsFor(50);
    EXPECT_EQ(server.connection.ListeningPort(), 0);

    const int freePort = FreePort();
    Type("port", std::to_string(freePort));
    Type("blockSize", "160");
    Field<QCheckBox>("useJpeg")->setChecked(false);
    Apply();
    // The browser's address follows the port.
    EXPECT_EQ(Text("status"),
              "Listening. Block size 147 in use: PNG blocks are at most 147 pixels. " +
                  WebClientRemark(WebClientAddresses(freePort)));
    EXPECT_NE(Text("status").find(":" + std::to_string(freePort) + "/"), std::string::npos);
    EXPECT_EQ(server.settings.blockSize, 160);
    EXPECT_EQ(server.capture.BlockSize(), 147);

    // Without a password every client is turned away: the line says so, and how to set one.
    Type("password", "");
    Apply();
    EXPECT_EQ(Text("status"),
              "Listening. Block size 147 in use: PNG blocks are at most 147 pixels. No password is "
              "set, so every client is turned away: set one in the server's window, or with "
              "TavrixServer --set-password. " +
                  WebClientRemark(WebClientAddresses(freePort)));
}

// The status field is too narrow for the addresses at its end: they have a field of their own,
// each whole on its line, and a button that copies them.
TEST_F(ControlWindowTest, TheBrowserAddressesShowWholeAndCopy) {
    window.show();
    ASSERT_TRUE(window.Open(engine));
    auto* addresses = Field<QPlainTextEdit>("browserAddresses");
    QStringList expected;
    for (const std::string& address : WebClientAddresses(server.settings.port)) {
        expected << QString::fromStdString(address);
    }
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(addresses->toPlainText(), expected.join('\n'));
    EXPECT_TRUE(addresses->isReadOnly());

    Field<QPushButton>("copyAddress")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.join('\n'));
    // A selected address alone.
    QTextCursor cursor = addresses->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    addresses->setTextCursor(cursor);
    Field<QPushButton>("copyAddress")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.front());

    // The addresses follow the port, and an invalid port has none.
    const int freePort = FreePort();
    Type("port", std::to_string(freePort));
    Apply();
    EXPECT_NE(addresses->toPlainText().indexOf(":" + QString::number(freePort) + "/"), -1);
    Type("port", "70000");
    Apply();
    EXPECT_EQ(addresses->toPlainText(), "");
}

// The certificate's fingerprint in a read-only field of its own, and on the status line.
TEST_F(ControlWindowTest, TheCertificatesFingerprintShows) {
    engine.ChooseWebSecurityWith(
        [&] { return ChooseWebSecurity(folder.Path(), std::nullopt, false); });
    window.show();
    ASSERT_TRUE(window.Open(engine));
    const QList<QSslCertificate> made = QSslCertificate::fromPath(
        QString::fromStdString((folder.Path() / kMadeCertificateFile).native()));
    ASSERT_EQ(made.size(), 1);
    const std::string fingerprint = FingerprintOf(made.front());
    EXPECT_EQ(Text("certificateFingerprint"), fingerprint);
    EXPECT_TRUE(Field<QLineEdit>("certificateFingerprint")->isReadOnly());
    EXPECT_TRUE(Text("status").ends_with(" Certificate SHA-256: " + fingerprint)) << Text("status");
    EXPECT_NE(Text("status").find("Browser: https://"), std::string::npos) << Text("status");
}

TEST_F(ControlWindowTest, ApplyAsksBeforeDroppingASignedInClient) {
    window.show();
    ASSERT_TRUE(window.Open(engine));
    test::RawPeer peer = SignIn();
    Type("frameInterval", "50");
    {
        MessageBoxAnswer no(QMessageBox::No);
        Apply();
        ASSERT_TRUE(no.Answered());
        EXPECT_EQ(no.Title(), "Tavrix");
        EXPECT_EQ(no.Text(),
                  "If you apply changes now, the active client will be disconnected. Continue?");
    }
    EXPECT_TRUE(server.connection.IsConnected());
    EXPECT_EQ(server.settings.frameInterval, 25);
    EXPECT_EQ(Text("frameInterval"), "50");

    const int newPort = FreePort();
    Type("port", std::to_string(newPort));
    {
        MessageBoxAnswer yes(QMessageBox::Yes);
        Apply();
        ASSERT_TRUE(yes.Answered());
    }
    EXPECT_FALSE(server.connection.IsConnected());
    EXPECT_TRUE(peer.WaitForClose());
    EXPECT_EQ(server.settings.frameInterval, 50);
    // The client may come back on the new port.
    test::RawPeer again = SignIn();
    EXPECT_TRUE(server.connection.IsConnected());
}

TEST_F(ControlWindowTest, ApplyDropsAClientThatHasNotSignedInWithoutAsking) {
    ASSERT_TRUE(window.Open(engine));
    test::RawPeer peer;
    ASSERT_TRUE(RunEventsUntil([&] { return peer.Connect(server.settings.port); }));
    ASSERT_TRUE(RunEventsUntil([&] { return server.connection.HasClientConnection(); }));
    MessageBoxAnswer never(QMessageBox::Yes);
    Apply();
    EXPECT_FALSE(never.Answered());
    EXPECT_FALSE(server.connection.HasClientConnection());
    EXPECT_TRUE(peer.WaitForClose());
}

// Without a notification area (as on Xvfb and the offscreen platform) tray mode must not hide
// the window, which could never be brought back.
TEST_F(ControlWindowTest, TrayModeWithoutANotificationAreaKeepsTheWindowVisible) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this desktop has a notification area";
    }
    server.settings.trayIcon = 1;
    window.show();
    ASSERT_TRUE(window.Open(engine));
    EXPECT_FALSE(window.TrayIconShown());
    EXPECT_FALSE(window.WindowHidden());
    test::RunEventsFor(50);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Text("status"),
              "Listening. The desktop has no notification area, so the window stays visible. " +
                  WebClientRemark(WebClientAddresses(server.settings.port)));

    Field<QCheckBox>("trayIcon")->setChecked(false);
    Apply();
    EXPECT_EQ(server.settings.trayIcon, 0);
    EXPECT_EQ(Text("status"),
              "Listening. " + WebClientRemark(WebClientAddresses(server.settings.port)));
}

// Out of tray mode, a window that something else hid comes back by itself.
TEST_F(ControlWindowTest, AWindowHiddenOutOfTrayModeIsShownAgain) {
    window.show();
    ASSERT_TRUE(window.Open(engine));
    window.hide();
    EXPECT_TRUE(RunEventsUntil([&] { return window.isVisible(); }));
    EXPECT_FALSE(window.WindowHidden());
}

TEST_F(ControlWindowTest, DataRateShowsWholeKilobytesOncePerSecond) {
    ASSERT_TRUE(window.Open(engine));
    ASSERT_TRUE(RunEventsUntil([&] { return Text("dataRate") == "0"; }));
    server.connection.SentByteCounter() = 2047;
    ASSERT_TRUE(RunEventsUntil([&] { return Text("dataRate") == "1"; }));
    EXPECT_EQ(server.connection.SentByteCounter(), 0);
    ASSERT_TRUE(RunEventsUntil([&] { return Text("dataRate") == "0"; }));
}

TEST_F(ControlWindowTest, ACaptureFailureStillShowsTheLoadedSettings) {
    desktop.SetFailing(true);
    server.settings.blockSize = 80;
    MessageBoxAnswer ok(QMessageBox::Ok);
    EXPECT_FALSE(window.Open(engine));
    ASSERT_TRUE(ok.Answered());
    EXPECT_EQ(ok.Title(), "Error");
    EXPECT_EQ(ok.Text(), "Could not create a render context for desktop capture.");
    EXPECT_FALSE(engine.Serving());
    EXPECT_EQ(Text("blockSize"), "80");
    EXPECT_EQ(Text("password"), "pw");
    // An Apply now stores what the window shows, not empty fields.
    Apply();
    EXPECT_EQ(server.settings.blockSize, 80);
    EXPECT_EQ(std::string(server.settings.password), "pw");
}

TEST_F(ControlWindowTest, TheContextMenuOpensTheAboutBox) {
    QAction* entry = nullptr;
    for (QAction* action : window.actions()) {
        if (action->text() == "&About TavrixServer...") {
            entry = action;
        }
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(window.contextMenuPolicy(), Qt::ActionsContextMenu);

    std::string title;
    std::vector<std::string> texts;
    QTimer::singleShot(0, [&] {
        auto* about = window.findChild<AboutDialog*>();
        ASSERT_NE(about, nullptr);
        title = about->windowTitle().toStdString();
        for (const QLabel* label : about->findChildren<QLabel*>()) {
            texts.push_back(label->text().toStdString());
        }
        about->accept();
    });
    entry->trigger();
    EXPECT_EQ(title, "About Tavrix");
    EXPECT_THAT(texts, testing::Contains("Tavrix v1.0"));
    EXPECT_THAT(texts, testing::Contains("This program makes use of the RSA Data Security, Inc. "
                                         "MD5 Message Digest Algorithm, zlib/libpng, and "
                                         "jpeglib."));
}

}  // namespace
}  // namespace tavrix::server
