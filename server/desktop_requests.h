// Wires the client's requests for the preview and for input to the parts that carry them out.
#pragma once

namespace tavrix::server {

class CaptureSession;
class DesktopInput;
class StatusReport;
struct ClientRequestHandlers;

// Installs into `handlers` the preview of `capture`, which reports its troubles on `status`,
// and through `input` input injection, the reset of the last mouse state at sign-in and the
// release of held buttons when a connection ends. With nullptr, input requests have no effect.
// `status`, `capture` and `input` must outlive their use; install again with nullptr before
// `input` goes.
void InstallDesktopRequests(ClientRequestHandlers& handlers, StatusReport& status,
                            CaptureSession& capture, DesktopInput* input);

}  // namespace tavrix::server
