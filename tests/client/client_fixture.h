// Every client test starts from the program's start state, with notices recorded instead of
// shown, and leaves that state behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_session.h"
#include "event_loop.h"
#include "frame_window.h"
#include "notice_shower.h"
#include "pending_input.h"
#include "remote_frame.h"
#include "remote_view_access.h"
#include "server_connection.h"
#include "stylus_input.h"
#include "user_notice.h"
#include "view_state.h"

namespace tavrix::client::test {

class ClientTest : public testing::Test {
protected:
    struct Notice {
        std::string text;
        bool socketOpen;  // when it was shown
    };

    // Records every notice, with whether the socket was open, and hands it on to alsoShow.
    class NoticeRecorder : public NoticeShower {
    public:
        explicit NoticeRecorder(ClientTest& test) : test_(test) {}
        void ShowNotice(const std::string& text) override {
            test_.notices.push_back(Notice{text, test_.connection.IsSocketOpen()});
            if (test_.alsoShow != nullptr) {
                test_.alsoShow->ShowNotice(text);
            }
        }

    private:
        ClientTest& test_;
    };

    // A window that draws nowhere and counts how often it was told of a change and asked to
    // show the frame.
    class CountingWindow : public FrameWindow {
    public:
        void FrameChanged() override { ++changed; }
        void ShowFrame() override { ++shown; }
        int changed = 0;
        int shown = 0;
    };

    void SetUp() override { connection.EnableNetwork(); }
    void TearDown() override {
        alsoShow = nullptr;
        connection.DisconnectFromServer();
    }

    // Connects to a server that may not listen yet, signing in with "secret", trying again
    // until it replies or timeoutMs pass; whether it replied.
    bool ConnectWhenListening(int port, int timeoutMs) {
        return tavrix::test::RunEventsUntil(
            [&] {
                if (!connection.IsSocketOpen() && !connection.IsConnected()) {
                    notices.clear();
                    connection.ConnectToServer(port, "localhost", "secret");
                }
                return connection.IsConnected();
            },
            timeoutMs);
    }

    std::vector<std::string> NoticeTexts() const {
        std::vector<std::string> texts;
        for (const Notice& notice : notices) {
            texts.push_back(notice.text);
        }
        return texts;
    }

    std::vector<Notice> notices;
    // Where a test shows its notices as the program does, besides recording them.
    NoticeShower* alsoShow = nullptr;
    NoticeRecorder recorder{*this};
    CountingWindow frameWindow;
    ClientSession session{recorder};
    UserNotice& userNotice = session.notices;
    RemoteView& remoteView = session.view;
    ViewState& viewState = RemoteViewAccess::State(remoteView);
    RemoteFrame& remoteFrame = RemoteViewAccess::Frame(remoteView);
    ServerConnection& connection = session.connection;
    // What the views record; it outlives each of them, as the connect dialog's does.
    PendingInput pendingInput{};
};

}  // namespace tavrix::client::test
