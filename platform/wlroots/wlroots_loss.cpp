#include "wlroots_loss.h"

namespace tavrix::platform {

void WlrootsLoss::SetReportListener(std::function<void(const std::string&)> onReport) {
    onReport_ = std::move(onReport);
}

void WlrootsLoss::Lose(const std::string& connection, const std::string& why) {
    if (!report_.empty()) {
        return;
    }
    report_ = "The Wayland compositor went away (its " + connection + " connection: " + why +
              "): nothing is captured. Restart TavrixServer once the compositor runs again.";
    if (onReport_) {
        onReport_(report_);
    }
}

}  // namespace tavrix::platform
