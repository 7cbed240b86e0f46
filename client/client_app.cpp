#include "client_app.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>

#include "client_config.h"
#include "client_session.h"
#include "connect_dialog.h"
#include "known_servers.h"
#include "notice_box_shower.h"
#include "qt_display_loss.h"
#include "qt_phone_clipboard.h"
#include "quit_signals.h"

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
    // Built first and gone last: the session notifies until it is gone.
    NoticeBoxShower shower;
    ClientSession session(shower);
    session.connection.EnableNetwork();
    session.connection.RememberServersIn(programFolder / kKnownServersFile);
    const QtPhoneClipboard phoneClipboard(session.connection.Clipboard());
    platform::RouteQuitSignals([&shower] {
        shower.EndBoxes();
        EndAllDialogs();
    });
    // Qt's xcb platform ends the program at once when its connection to the X display breaks:
    // the settings are saved and the reason said before that happens.
    bool displayLost = false;
    const platform::QtDisplayLoss displayLoss([&](const std::string& line) {
        displayLost = true;
        std::fprintf(stderr, "TavrixMobile: %s TavrixMobile ends; its settings are saved.\n",
                     line.c_str());
        SaveClientConfig(programFolder, config);
        // Called from inside the call that found the loss, or as the program ends: the dialogs
        // end once that call is done, if the program still runs then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&shower] {
                shower.EndBoxes();
                EndAllDialogs();
            },
            Qt::QueuedConnection);
    });
    if (!settingsProblem.empty()) {
        session.notices.NotifyUserText(settingsProblem);
    }
    {
        ConnectDialog dialog(config, session, programFolder);
        dialog.exec();
    }
    platform::RouteQuitSignals(nullptr);
    // The dialog is gone: whatever is noticed while the program ends goes to standard error.
    shower.EndBoxes();
    session.connection.DisconnectFromServer();
    session.view.FreeFrame();
    SaveClientConfig(programFolder, config);
    return displayLost ? 1 : 0;
}

}  // namespace tavrix::client
