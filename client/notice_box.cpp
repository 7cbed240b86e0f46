#include "notice_box.h"

#include <QMessageBox>

namespace tavrix::client {

void ShowNoticeBox(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tavrix Mobile"),
                    QString::fromStdString(text), QMessageBox::Ok);
    // The text is shown as it stands: a server's drop text is never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace tavrix::client
