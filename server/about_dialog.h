// The about box of the server.
#pragma once

#include <QDialog>

namespace tavrix::server {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace tavrix::server
