#include "qt_phone_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace tavrix::client {

QtPhoneClipboard::QtPhoneClipboard(ClipboardExchange& exchange) : exchange_(exchange) {
    exchange_.AttachClipboard(this);
    // Only the clipboard's own changes: a selection changes with every stretch of text marked.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        exchange_.PhoneTextChanged(
            QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString());
    });
}

QtPhoneClipboard::~QtPhoneClipboard() {
    exchange_.AttachClipboard(nullptr);
}

void QtPhoneClipboard::SetText(const std::string& utf8) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = QString::fromStdString(utf8);
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}

}  // namespace tavrix::client
