// The comparison of a freshly grabbed capture area with the previous frame.
#pragma once

#include <cstddef>
#include <functional>

#include "capture_source.h"
#include "capture_state.h"

namespace tavrix::server {

// Told the index of a block with a changed pixel, once for every changed span in it.
using BlockChanged = std::function<void(std::size_t b)>;

// Converts what changed in `grabbed` since the last grab into the surface, brings the copy up
// to it and tells `changed` of every block with a changed pixel: on the grid of a fast session
// counted from the desktop's top, else from the view's bottom line as the base protocol counts.
void TrackViewChanges(CaptureState& state, const platform::SourceImage& grabbed,
                      const BlockChanged& changed);

}  // namespace tavrix::server
