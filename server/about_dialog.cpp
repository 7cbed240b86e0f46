#include "about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "server_icon.h"

namespace tavrix::server {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Tavrix");
    auto* icon = new QLabel;
    icon->setPixmap(ServerIcon().pixmap(32, 32));
    auto* name = new QLabel("Tavrix v1.0");
    auto* credits = new QLabel(
        "This program makes use of the RSA Data Security, Inc. MD5 Message Digest Algorithm, "
        "zlib/libpng, and jpeglib.");
    credits->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(credits);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

}  // namespace tavrix::server
