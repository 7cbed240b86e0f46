#include "client_app.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>

#include "client_config.h"
#include "connect_dialog.h"
#include "control_characters.h"
#include "notice_box.h"
#include "quit_signals.h"
#include "remote_frame.h"
#include "server_connection.h"
#include "user_notice.h"

namespace tavrix::client {

namespace {

// Ends every dialog that is showing, innermost or not: the modal runs then unwind one by one
// back to RunTavrixMobile.
void EndAllDialogs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
            dialog->reject();
        }
    }
}

}  // namespace

int RunTavrixMobile(const std::filesystem::path& programFolder) {
    ClientConfig config{};
    const std::string settingsProblem = LoadClientConfig(programFolder, config);
    // Set once a quit signal came: a notice would hold up the end of the program.
    bool quitting = false;
    UserNotice notices([&quitting](const std::string& text) {
        // Also on standard error, for a client run without anyone watching its screen; a
        // server's drop text is written with control characters masked, so that it cannot drive
        // a terminal.
        std::fprintf(stderr, "TavrixMobile: %s\n", MaskControlCharacters(text).c_str());
        if (!quitting) {
            ShowNoticeBox(text);
        }
    });
    RemoteView view;
    ServerConnection connection(view, notices);
    connection.EnableNetwork();
    platform::RouteQuitSignals([&quitting] {
        quitting = true;
        EndAllDialogs();
    });
    if (!settingsProblem.empty()) {
        notices.NotifyUserText(settingsProblem);
    }
    {
        ConnectDialog dialog(config, connection, view, notices, programFolder);
        dialog.exec();
    }
    platform::RouteQuitSignals(nullptr);
    notices.SetSink(nullptr);
    connection.DisconnectFromServer();
    FreeFrame(view.frame);
    SaveClientConfig(programFolder, config);
    return 0;
}

}  // namespace tavrix::client
