// The main window of TavrixMobile: the server's address, port and password, Connect and Exit.
// Connect stores the entries, connects and shows the view until it ends.
#pragma once

#include <QDialog>

#include <filesystem>

#include "client_config.h"
#include "client_session.h"
#include "pending_input.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrix::client {

class ConnectDialog : public QDialog {
    Q_OBJECT

public:
    // The entries are filled from the settings record, which Connect writes to programFolder.
    // Connect connects through the session's connection and shows its view; its refusals and
    // the view it shows go to the session's notices.
    ConnectDialog(ClientConfig& config, ClientSession& session, std::filesystem::path programFolder,
                  QWidget* parent = nullptr);

    void Connect();

private:
    void ShowSecurity();
    ClientConfig& config_;
    ServerConnection& connection_;
    RemoteView& view_;
    UserNotice& notices_;
    // Outlives the views: key activity and the preview limit carry over from one to the next.
    PendingInput pendingInput_{};
    std::filesystem::path programFolder_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* password_;
    QPushButton* connect_;
    QPushButton* exit_;
    QLabel* security_;
};

}  // namespace tavrix::client
