#include "capture_retry.h"

#include <algorithm>

#include "log_categories.h"

namespace tavrix::server {

bool CaptureRetry::Due() {
    if (!lasting_.empty()) {
        return false;
    }
    if (wait_ > 0) {
        --wait_;
        return false;
    }
    return true;
}

void CaptureRetry::StartAfresh() {
    failures_ = 0;
    wait_ = 0;
}

bool CaptureRetry::Note(const platform::Outcome& outcome) {
    if (outcome.Done()) {
        failures_ = 0;
        wait_ = 0;
        return false;
    }
    if (outcome.Lasting()) {
        const bool first = lasting_.empty();
        lasting_ = outcome.reason;
        qCDebug(platform::lcCapture, "Capture failed for good: %s", outcome.reason.c_str());
        return first;
    }
    // The first failure is tried again on the next frame, each further one after twice the
    // pause before.
    const int pause = 1 << std::min(failures_, 6);
    failures_ = std::min(failures_ + 1, 31);
    wait_ = std::min(pause, kMaxPauseFrames) - 1;
    qCDebug(platform::lcCapture, "Capture failed for now (%s): tried again in %d frame steps",
            outcome.reason.c_str(), wait_ + 1);
    return false;
}

}  // namespace tavrix::server
