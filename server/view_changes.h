// The comparison of a freshly captured view with the copy of the previous frame.
#pragma once

#include "capture_state.h"

namespace tavrix::server {

// Brings the view copy up to the view surface and bumps, once per frame, the version of every
// block with a changed pixel, unless the block is due already (sentVersion 0).
void TrackViewChanges(CaptureState& state);

}  // namespace tavrix::server
