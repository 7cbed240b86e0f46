// The server's objects over a desktop in memory, built in the order the program's run builds
// them and taken down in one place, as it takes them down. A fixture keeps beside them only what
// is its own: the desktop, the status view and the settings values before them, the window and
// the engine after them.
#pragma once

#include <optional>

#include "capture_session.h"
#include "client_connection.h"
#include "desktop_requests.h"
#include "memory_capture.h"
#include "request_recorder.h"
#include "server_settings.h"
#include "status_report.h"

namespace tavrix::server {

// The client's requests as the connection is given them: a recorder by default, or the
// program's own requests with no input injector.
template <class Requests>
Requests MakeRequests(StatusReport& /*status*/, CaptureSession& /*capture*/) {
    return Requests{};
}
template <>
inline DesktopRequests MakeRequests<DesktopRequests>(StatusReport& status,
                                                     CaptureSession& capture) {
    return DesktopRequests{status, capture, nullptr};
}

// The sequence of the view request the next frame step takes; -1 while none waits.
inline int PendingSequence(const CaptureSession& capture) {
    const std::optional<ViewRequest> pending = capture.PendingView();
    return pending ? pending->sequence : -1;
}

// The desktop and the view (nullptr for none) must outlive these objects, and an engine over
// them must not: declare the first two before them and the engine after.
template <class Requests = RequestRecorder>
struct ServerParts {
    explicit ServerParts(platform::MemoryCapture& desktop, StatusView* view = nullptr)
        : status(view), capture(settings, &desktop) {
        connection.EnableNetwork();
    }

    ~ServerParts() { connection.DisableNetwork(); }

    ServerParts(const ServerParts&) = delete;
    ServerParts& operator=(const ServerParts&) = delete;

    ServerSettings settings{};
    StatusReport status;
    CaptureSession capture;
    Requests requests = MakeRequests<Requests>(status, capture);
    ClientConnection connection{settings, status, capture, requests};
};

}  // namespace tavrix::server
