// The one-line status report that every part of the server writes into the control window.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tavrix::server {

class StatusReport {
public:
    using Sink = std::function<void(const std::string&)>;

    // Where reports go besides the standard error stream; the control window installs itself
    // when it opens.
    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // Formats by printf rules (at most 8191 characters) and replaces the status line.
    [[gnu::format(printf, 2, 3)]] void Report(const char* format, ...);

    // Shows a text as it stands: for texts from the peer, which are never used as a format.
    void ReportText(const std::string& text);

private:
    Sink sink_;
};

}  // namespace tavrix::server
