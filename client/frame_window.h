// The window that shows the remote frame, as the frame sees it.
#pragma once

namespace tavrix::client {

class FrameWindow {
public:
    virtual ~FrameWindow() = default;

    // The frame has just changed: the window calls RemoteView::PresentFrame as soon as its pace
    // of paints allows.
    virtual void FrameChanged() = 0;
    // PresentFrame hands over a changed frame: the window copies it to the screen on its next
    // paint.
    virtual void ShowFrame() = 0;
};

}  // namespace tavrix::client
