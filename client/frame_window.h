// The window that shows the remote frame, as the frame sees it.
#pragma once

namespace tavrix::client {

class FrameWindow {
public:
    virtual ~FrameWindow() = default;

    // The frame has changed: the window copies it to the screen on its next paint.
    virtual void ShowFrame() = 0;
};

}  // namespace tavrix::client
