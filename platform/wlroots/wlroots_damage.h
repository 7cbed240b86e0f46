// The change watch on a wlroots compositor: a copy of the output that waits for a change is always
// under way, over a connection of its own read on the event loop. Each finished copy is the
// output's latest picture, and the boxes the compositor says changed before it are its changed
// areas: the capture hands both over as one frame instead of asking the compositor for one more
// copy. A connection that fails is the compositor's loss.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "changed_areas.h"
#include "outcome.h"
#include "wlroots_screen.h"

namespace tavrix::platform {

class WlrootsLoss;

class WlrootsDamage final {
public:
    // The loss is shared with the capture and the input on the same compositor, and outlives
    // the watch.
    explicit WlrootsDamage(WlrootsLoss& loss);
    ~WlrootsDamage();
    WlrootsDamage(const WlrootsDamage&) = delete;
    WlrootsDamage& operator=(const WlrootsDamage&) = delete;

    // Connects to the compositor named by WAYLAND_DISPLAY and starts watching its first output.
    // Returns why changes cannot be reported (no compositor, a screen copy that cannot wait for
    // changes), empty when they are. Needs the Qt application, whose event loop reads the reports.
    Outcome Open();

    // While the compositor is watched; once it is not, everything may have changed.
    bool Reporting() const;
    // onChange runs on the event loop when a change is reported after the last TakeChanges (once
    // until the next call), and when reporting stops.
    void SetChangeListener(std::function<void()> onChange);

    // The output's picture as of the last change reported; false while there is none to trust
    // (before the first copy, after a failed one, once the compositor has gone). A later change
    // is reported, so a reader that looks again on each report misses none.
    bool LatestPicture(WlrootsScreen::Picture& picture) const;
    // Where the output changed since the last call, up to the latest picture; everything while
    // nothing is reported.
    ChangedAreas TakeChanges();

private:
    // Open's work: why it failed, empty when it worked.
    std::string Connect();
    struct Watch;
    void ReadReports();
    void Report();
    void Close();

    WlrootsLoss& loss_;
    std::unique_ptr<Watch> watch_;
    std::function<void()> onChange_;
};

}  // namespace tavrix::platform
