#include "client_app.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "client_config.h"
#include "client_fixture.h"
#include "connect_dialog.h"
#include "fake_server.h"
#include "file_bytes.h"
#include "loopback.h"
#include "modal_watcher.h"
#include "temp_folder.h"

namespace tavrix::client::test {
namespace {

using tavrix::test::Bytes;
using tavrix::test::ReadBytes;
using tavrix::test::WriteBytes;

ConnectDialog* ShowingConnectDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<ConnectDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

ClientConfig StoredRecord(const char* host, int port, const char* password) {
    ClientConfig config{};
    config.magic = SETTINGS_MAGIC;
    config.port = port;
    std::strcpy(config.host, host);
    std::strcpy(config.password, password);
    return config;
}

Bytes FileBytesOf(ClientConfig config) {
    ScramblePassword(config.password);
    Bytes bytes(sizeof(config));
    std::memcpy(bytes.data(), &config, sizeof(config));
    return bytes;
}

class ClientAppTest : public ClientTest {
protected:
    std::filesystem::path SettingsFile() const { return folder.Path() / "clconfig.cfg"; }

    tavrix::test::TempFolder folder;
    ModalWatcher watcher;
};

// However the program is ended at its connect dialog, the settings are written once more: a
// longer file is replaced by exactly its record.
TEST_F(ClientAppTest, EveryWayOutSavesTheSettings) {
    const Bytes stored = FileBytesOf(StoredRecord("desk", 5900, "pw"));
    const std::function<void(ConnectDialog&)> ways[] = {
        [](ConnectDialog& dialog) { dialog.findChild<QPushButton*>("exit")->click(); },
        [](ConnectDialog& dialog) { dialog.reject(); },  // Escape, or the window's close
        [](ConnectDialog&) { std::raise(SIGTERM); },
        [](ConnectDialog&) { std::raise(SIGINT); },
        [](ConnectDialog&) { std::raise(SIGHUP); },  // the terminal that started it has closed
        [](ConnectDialog&) { std::raise(SIGQUIT); },
    };
    for (const auto& way : ways) {
        Bytes longer = stored;
        longer.resize(stored.size() + 64, 0xAB);
        WriteBytes(SettingsFile(), longer);
        bool done = false;
        watcher.onPoll = [&] {
            if (ConnectDialog* dialog = ShowingConnectDialog(); dialog && !done) {
                done = true;
                way(*dialog);
            }
        };
        EXPECT_EQ(RunTavrixMobile(folder.Path()), 0);
        EXPECT_EQ(ReadBytes(SettingsFile()), stored);
    }
    EXPECT_TRUE(watcher.texts.empty());
    EXPECT_FALSE(watcher.deadlinePassed);
}

TEST_F(ClientAppTest, TerminationWhileViewingClosesTheConnectionAndSavesTheEntries) {
    ScriptedServer server({MessageBytes(PTYPE_SERVERREPLY, ReplyPayload(32, 640, 480))});
    bool connectPressed = false;
    bool terminated = false;
    watcher.onPoll = [&] {
        if (ConnectDialog* dialog = ShowingConnectDialog(); dialog && !connectPressed) {
            connectPressed = true;
            dialog->findChild<QLineEdit*>("host")->setText("127.0.0.1");
            dialog->findChild<QLineEdit*>("port")->setText(QString::number(server.Port()));
            dialog->findChild<QLineEdit*>("password")->setText("pw");
            // Queued: the view runs a modal loop of its own.
            QTimer::singleShot(0, dialog->findChild<QPushButton*>("connect"), &QPushButton::click);
        } else if (ModalWatcher::ShowingView() && server.HeardFromConnectedClient() &&
                   !terminated) {
            terminated = true;
            std::raise(SIGTERM);
        }
    };
    EXPECT_EQ(RunTavrixMobile(folder.Path()), 0);
    server.Join();
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(server.SawClientClose());
    EXPECT_EQ(ReadBytes(SettingsFile()),
              FileBytesOf(StoredRecord("127.0.0.1", server.Port(), "pw")));
    EXPECT_TRUE(watcher.texts.empty());
    EXPECT_FALSE(watcher.deadlinePassed);
}

// The user hears why the stored settings are not in use, and connecting and leaving never write
// over what could not be read.
TEST_F(ClientAppTest, AnUnreadableSettingsFileIsReportedAndKept) {
    std::filesystem::create_directory(SettingsFile());
    bool connectPressed = false;
    watcher.onPoll = [&] {
        ConnectDialog* dialog = ShowingConnectDialog();
        if (dialog && !connectPressed) {
            connectPressed = true;
            // Connecting stores the entries; a port nobody listens on refuses at once.
            dialog->findChild<QLineEdit*>("host")->setText("127.0.0.1");
            dialog->findChild<QLineEdit*>("port")->setText(
                QString::number(tavrix::test::RawListener().Port()));
            dialog->findChild<QLineEdit*>("password")->setText("pw");
            QTimer::singleShot(0, dialog->findChild<QPushButton*>("connect"), &QPushButton::click);
        } else if (dialog && watcher.texts.size() == 2) {
            dialog->reject();
        }
    };
    EXPECT_EQ(RunTavrixMobile(folder.Path()), 0);
    ASSERT_FALSE(watcher.texts.empty());
    EXPECT_EQ(watcher.texts[0],
              "Cannot read the settings file " + SettingsFile().native() +
                  ": it is not a regular file. TavrixMobile runs with the default settings and "
                  "will not save them.");
    EXPECT_TRUE(std::filesystem::is_directory(SettingsFile()));
    EXPECT_FALSE(watcher.deadlinePassed);
}

}  // namespace
}  // namespace tavrix::client::test
