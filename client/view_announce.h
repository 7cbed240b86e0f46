// Changes of the view that the server must hear of: every new view gets a new sequence, so
// that blocks cut for an earlier view are not drawn.
#pragma once

#include <cstdint>

#include "server_link.h"
#include "view_state.h"

namespace tavrix::client {

// Advances the sequence and sends the current view as PTYPE_CLIENTSETTINGS (while connected).
void AnnounceView(ViewState& state, ServerLink& link);

}  // namespace tavrix::client
