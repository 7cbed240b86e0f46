// The whole desktop scaled down to the client's view, sent on the client's request.
#pragma once

#include "status_report.h"

namespace tavrix::server {

// Copies the whole desktop (the size measured by the last rebuild), scales it to the current
// view, encodes it as JPEG or PNG as the settings say and sends it as PTYPE_SCREENPREVIEW.
// Sends nothing while the capture state is not built or the view is empty; a desktop that
// cannot be copied or a preview that cannot be encoded is reported on the status line. Every
// buffer lives only for the call.
void SendScreenPreview(StatusReport& status);

}  // namespace tavrix::server
