// What tests write into a remote view to set up the situation they check: a desktop, a view
// place or a frame state that the program reaches only through a server and a window.
#pragma once

#include "remote_frame.h"
#include "view_state.h"

namespace tavrix::client {

struct RemoteViewAccess {
    static ViewState& State(RemoteView& view) { return view.state_; }
    static RemoteFrame& Frame(RemoteView& view) { return view.frame_; }
};

}  // namespace tavrix::client
