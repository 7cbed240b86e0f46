// The server's icon, for its window, its about box and its notification-area entry.
#pragma once

#include <QIcon>

namespace tavrix::server {

QIcon ServerIcon();

}  // namespace tavrix::server
