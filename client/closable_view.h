// The view that is showing, as the notices see it: something they can end.
#pragma once

namespace tavrix::client {

class ClosableView {
public:
    virtual ~ClosableView() = default;

    // Ends the view as its Done command does.
    virtual void CloseView() = 0;
};

}  // namespace tavrix::client
