// Wires the client's requests for the preview and for input to the parts that carry them out.
#pragma once

namespace tavrix::server {

class DesktopInput;
struct ClientRequestHandlers;

// Installs into `handlers` the preview and, through `input`, input injection, the reset of the last
// mouse state at sign-in and the release of held buttons when a connection ends. With nullptr,
// input requests have no effect. `input` must outlive its use; install again with nullptr before it
// goes.
void InstallDesktopRequests(ClientRequestHandlers& handlers, DesktopInput* input);

}  // namespace tavrix::server
