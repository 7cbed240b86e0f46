// Told when something makes work for the frame step: a reported change on the desktop, a view
// request, a version table, a sign-in or a connection's end. The engine is one: it steps
// soon, no sooner than a frame interval after the last step.
#pragma once

namespace tavrix::server {

class FrameWaker {
public:
    virtual ~FrameWaker() = default;
    virtual void WakeFrameStep() = 0;
};

}  // namespace tavrix::server
