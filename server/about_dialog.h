// The about box of the server.
#pragma once

#include <QDialog>

namespace tavrix::server {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tavrix::server
