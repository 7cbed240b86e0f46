// Where on the desktop something may have changed: a hint that spares the frame step a copy and
// a comparison of a view in which nothing moved. It is never the truth: the comparison of pixels
// still decides which blocks changed. The X display's Damage extension gives one in the
// program; tests use a fake. A source that streams frames hands each over with its changed
// areas instead (CaptureSource::GrabFrame), and needs no hints.
#pragma once

#include <functional>

namespace tavrix::platform {

class ChangeHints {
public:
    virtual ~ChangeHints() = default;

    // Whether changes are reported at all; while they are not, everything may have changed.
    virtual bool Reporting() const = 0;

    // Whether anything inside the desktop rectangle (x, y, width, height; line 0 at the top) may
    // have changed since the last call; true when that cannot be told. Forgets every change
    // reported so far, inside the rectangle or not.
    virtual bool MayHaveChanged(int x, int y, int width, int height) = 0;

    // onChange runs on the event loop when a change is reported after the last MayHaveChanged
    // (once until the next call), and when reporting stops.
    virtual void SetChangeListener(std::function<void()> onChange) = 0;
};

}  // namespace tavrix::platform
