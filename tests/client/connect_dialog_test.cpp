#include "connect_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_config.h"
#include "client_fixture.h"
#include "fake_server.h"
#include "modal_watcher.h"
#include "notice_box.h"
#include "temp_folder.h"
#include "user_notice.h"

namespace tavrix::client::test {
namespace {

std::vector<std::uint8_t> DropBytes(const std::string& text) {
    std::vector<std::uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    return MessageBytes(PTYPE_DROPMESSAGE, payload);
}

// The connect dialog as the program shows it, with real message boxes, its settings in a
// folder of its own.
class ConnectDialogTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        alsoShow = &boxes;
        LoadClientConfig(folder.Path(), config);
        dialog = std::make_unique<ConnectDialog>(config, session, folder.Path());
        dialog->show();
    }
    // Shows every notice in a real message box.
    class BoxShower : public NoticeShower {
    public:
        void ShowNotice(const std::string& text) override { ShowNoticeBox(text); }
    };

    void TearDown() override {
        dialog.reset();
        ClientTest::TearDown();
    }

    void Enter(const std::string& host, const std::string& port, const std::string& password) {
        dialog->findChild<QLineEdit*>("host")->setText(QString::fromStdString(host));
        dialog->findChild<QLineEdit*>("port")->setText(QString::fromStdString(port));
        dialog->findChild<QLineEdit*>("password")->setText(QString::fromStdString(password));
    }

    // Presses Connect; returns when the view, if one was shown, has ended.
    void Connect() { dialog->findChild<QPushButton*>("connect")->click(); }

    BoxShower boxes;
    tavrix::test::TempFolder folder;
    ClientConfig config{};
    std::unique_ptr<ConnectDialog> dialog;
    ModalWatcher watcher;
};

TEST_F(ConnectDialogTest, ShowsTheStoredEntries) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Tavrix Mobile");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("host")->text().toStdString(), "255.255.255.255");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("port")->text().toStdString(), "21920");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog->findChild<QPushButton*>("connect")->isDefault());
}

TEST_F(ConnectDialogTest, EmptyPasswordIsStoredAndRefused) {
    Enter("desk.example.org", " 5900", "");
    Connect();
    EXPECT_EQ(watcher.texts, std::vector<std::string>{"You must enter a password."});
    EXPECT_FALSE(watcher.viewSeen);
    EXPECT_FALSE(connection.IsSocketOpen());
    ClientConfig stored{};
    LoadClientConfig(folder.Path(), stored);
    EXPECT_STREQ(stored.host, "desk.example.org");
    EXPECT_EQ(stored.port, 5900);
    EXPECT_STREQ(stored.password, "");
}

// The name is looked up while the view waits for the connection, as a connect in progress
// does; the report of its failure ends that view.
TEST_F(ConnectDialogTest, UnknownHostIsReportedAndTheNextConnectGoesAhead) {
    Enter("no-such-host.invalid", "21920", "pw");
    Connect();
    ASSERT_EQ(watcher.texts.size(), 1u);
    EXPECT_EQ(watcher.texts[0].rfind("Connection to no-such-host.invalid failed (", 0), 0u)
        << watcher.texts[0];
    EXPECT_EQ(ModalWatcher::ShowingView(), nullptr);
    EXPECT_FALSE(userNotice.IsViewRegistered());
    EXPECT_TRUE(connection.IsNetworkReady());

    // The server's drop message ends the view that the next Connect shows.
    watcher.viewSeen = false;
    ScriptedServer server(
        {MessageBytes(PTYPE_SERVERREPLY, ReplyPayload(32, 640, 480)), DropBytes("Bye: 100% done")});
    Enter("127.0.0.1", std::to_string(server.Port()), "pw");
    Connect();
    server.Join();
    EXPECT_TRUE(watcher.viewSeen);
    ASSERT_EQ(watcher.texts.size(), 2u);
    EXPECT_EQ(watcher.texts[1], "Bye: 100% done");
    EXPECT_TRUE(server.ReceivedInitialization());
    EXPECT_TRUE(server.SawClientClose());
    EXPECT_EQ(ModalWatcher::ShowingView(), nullptr);
    EXPECT_FALSE(userNotice.IsViewRegistered());
    EXPECT_FALSE(connection.IsSocketOpen());
    EXPECT_TRUE(connection.IsNetworkReady());
    EXPECT_FALSE(watcher.deadlinePassed);
}

// A hostile server signs the client in, then sends thousands of messages of an unknown type: the
// first ends the connection, and its one message box is all the user meets before the connect
// dialog is back.
TEST_F(ConnectDialogTest, HostileServerEndsWithOneNoticeAndTheConnectDialogIsBack) {
    constexpr std::uint32_t kUnknownType = 10;
    std::vector<std::uint8_t> headers;
    for (int count = 0; count < 3000; ++count) {
        const std::vector<std::uint8_t> header = tavrix::test::HeaderBytes(kUnknownType, 0);
        headers.insert(headers.end(), header.begin(), header.end());
    }
    ScriptedServer server({MessageBytes(PTYPE_SERVERREPLY, ReplyPayload(32, 640, 480)), headers});
    Enter("127.0.0.1", std::to_string(server.Port()), "pw");
    Connect();
    server.Join();
    EXPECT_TRUE(watcher.viewSeen);
    EXPECT_EQ(watcher.texts, std::vector<std::string>{"Unknown message type (10, 0)"});
    EXPECT_TRUE(server.SawClientClose());
    EXPECT_EQ(ModalWatcher::ShowingView(), nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(connection.IsSocketOpen());
    EXPECT_TRUE(connection.IsNetworkReady());
    EXPECT_FALSE(watcher.deadlinePassed);
}

TEST_F(ConnectDialogTest, DoneEndsTheViewAndTheConnection) {
    ScriptedServer server({MessageBytes(PTYPE_SERVERREPLY, ReplyPayload(32, 1024, 768))});
    watcher.onPoll = [this] {
        if (ViewDialog* view = ModalWatcher::ShowingView(); view && connection.IsConnected()) {
            view->CloseView();
        }
    };
    Enter("localhost", std::to_string(server.Port()), "pw");
    Connect();
    server.Join();
    watcher.onPoll = nullptr;
    EXPECT_TRUE(watcher.viewSeen);
    EXPECT_TRUE(watcher.texts.empty());
    EXPECT_TRUE(server.SawClientClose());
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_TRUE(connection.IsNetworkReady());
    EXPECT_EQ(viewState.desktopWidth, 1024);
    // The dialog says how the session stood.
    EXPECT_EQ(dialog->findChild<QLabel*>("security")->text().toStdString(),
              "Not encrypted: the server offers no TLS.");

    // A later notice ends no view.
    Enter("localhost", std::to_string(server.Port()), "");
    Connect();
    EXPECT_EQ(watcher.texts, std::vector<std::string>{"You must enter a password."});
    EXPECT_FALSE(watcher.deadlinePassed);
}

}  // namespace
}  // namespace tavrix::client::test
