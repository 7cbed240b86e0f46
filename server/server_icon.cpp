#include "server_icon.h"

#include <QPainter>
#include <QPixmap>

namespace tavrix::server {

// Drawn rather than loaded, so the program needs no file beside it: a small screen with a "T".
QIcon ServerIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(30, 40, 60), 2));
    painter.setBrush(QColor(40, 110, 200));
    painter.drawRoundedRect(QRectF(3, 3, 26, 26), 5, 5);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, "T");
    painter.end();
    return QIcon(pixmap);
}

}  // namespace tavrix::server
