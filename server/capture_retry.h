// When the frame step tries a failed capture again. A passing failure (a desktop out of reach
// for a moment, one that changed size under the grab) is tried again on the next frame, then
// after ever longer pauses, doubling up to kMaxPauseFrames; a lasting one (a pixel format that
// cannot be converted, a desktop gone) is never tried again, and is said once.
#pragma once

#include <string>

#include "outcome.h"

namespace tavrix::server {

class CaptureRetry {
public:
    // The longest pause between two tries, in frame steps: a few seconds at the usual intervals.
    static constexpr int kMaxPauseFrames = 64;

    // A frame step that has a failed capture to rebuild begins: true when it may try.
    bool Due();
    // How the last try went. True when it is a lasting failure not said before, which the
    // caller then says.
    bool Note(const platform::Outcome& outcome);
    // A new client: the next frame step tries at once, whatever pause passing failures before
    // it had reached. A lasting failure stays.
    void StartAfresh();

    // The reason of the lasting failure; empty while there is none.
    const std::string& Lasting() const { return lasting_; }

private:
    int failures_ = 0;
    // Frame steps left to wait before the next try.
    int wait_ = 0;
    std::string lasting_;
};

}  // namespace tavrix::server
