// The comparison of a freshly grabbed view with the previous frame.
#pragma once

#include "block_scheduler.h"
#include "capture_source.h"
#include "capture_state.h"

namespace tavrix::server {

// Converts what changed in `grabbed` since the last grab into the view surface, brings the view
// copy up to it and has `blocks` bump, once per frame, the version of every block with a changed
// pixel, unless the block is due already.
void TrackViewChanges(CaptureState& state, BlockScheduler& blocks,
                      const platform::SourceImage& grabbed);

}  // namespace tavrix::server
