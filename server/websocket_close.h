// How the server ends a WebSocket it holds: the close frame with its code and reason, then the
// socket freed once the peer has answered, or a moment later.
#pragma once

#include <QWebSocketProtocol>

class QWebSocket;

namespace tavrix::server {

void CloseAndFree(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const char* reason);

}  // namespace tavrix::server
