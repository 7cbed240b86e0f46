// Changes of the view that the server must hear of: every new view gets a new sequence, so
// that blocks cut for an earlier view are not drawn.
#pragma once

#include <cstdint>

#include "remote_frame.h"
#include "server_link.h"
#include "view_state.h"

namespace tavrix::client {

// Advances the sequence and sends the current view as PTYPE_CLIENTSETTINGS (while connected).
void AnnounceView(ViewState& state, ServerLink& link);

// Moves the view to (x, y) on the desktop: the frame's blocks belong to the old view, so the
// version table is cleared and the server resends them for the new one, which is announced.
void MoveView(RemoteView& view, ServerLink& link, std::int32_t x, std::int32_t y);

// The screen was turned: the view takes the new viewport size and the frame is rebuilt for it.
// While connected, a view that would reach past the desktop's right or bottom edge is moved
// back and the view is announced. Nothing happens when the size is unchanged.
void ResizeView(RemoteView& view, ServerLink& link, Viewport viewport);

}  // namespace tavrix::client
