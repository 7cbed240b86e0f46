// The comparison of a freshly grabbed view with the previous frame.
#pragma once

#include "capture_source.h"
#include "capture_state.h"

namespace tavrix::server {

// Converts what changed in `grabbed` since the last grab into the view surface, brings the view
// copy up to it and bumps, once per frame, the version of every block with a changed pixel,
// unless the block is due already (sentVersion 0).
void TrackViewChanges(CaptureState& state, const platform::SourceImage& grabbed);

}  // namespace tavrix::server
