// Wires the client's requests for the preview and for input to the parts that carry them out.
#pragma once

#include "input_injector.h"

namespace tavrix::server {

// Installs the preview, input injection through `injector` (nullptr: input goes nowhere), the
// reset of the last mouse state at sign-in and the release of held buttons when a connection
// ends. The injector must outlive its use; install again with nullptr before it goes.
void InstallDesktopRequests(platform::InputInjector* injector);

}  // namespace tavrix::server
