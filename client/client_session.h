// The handheld's engine as one object: what it knows of the remote desktop and its picture, the
// connection to the server, and the notices of both. RunTavrixMobile builds it once and lends it
// to the connect dialog; tests build it with a recorder for the notices.
#pragma once

#include "notice_shower.h"
#include "remote_frame.h"
#include "server_connection.h"
#include "user_notice.h"

namespace tavrix::client {

struct ClientSession {
    // Needs the Qt application. Notices are shown by shower, which outlives the session;
    // networking starts disabled.
    explicit ClientSession(NoticeShower& shower) : notices(shower), connection(view, notices) {}
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // In this order: the connection notifies and fills the view until it is gone.
    UserNotice notices;
    RemoteView view;
    ServerConnection connection;
};

}  // namespace tavrix::client
