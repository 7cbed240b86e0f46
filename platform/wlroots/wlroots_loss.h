// Whether the wlroots compositor is still there, as the capture, its change watch and the input
// find out on connections of their own: the first connection that fails says why, once, and the
// capture tells the server from then on. Compositors do not come back on the same connections,
// so the loss is for good.
#pragma once

#include <functional>
#include <string>

namespace tavrix::platform {

class WlrootsLoss {
public:
    // onReport runs once, with the status line, when the first connection fails.
    void SetReportListener(std::function<void(const std::string&)> onReport);

    // The named connection to the compositor failed, for the reason given.
    void Lose(const std::string& connection, const std::string& why);

    // The status line of the loss; empty while every connection works.
    const std::string& Report() const { return report_; }

private:
    std::function<void(const std::string&)> onReport_;
    std::string report_;
};

}  // namespace tavrix::platform
