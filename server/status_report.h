// The one-line status report that every part of the server writes into the control window.
#pragma once

#include <functional>
#include <string>

namespace tavrix::server {

// Where reports go besides the standard error stream; the control window installs itself when
// it opens.
void SetStatusSink(std::function<void(const std::string&)> sink);

// Formats by printf rules (at most 8191 characters) and replaces the status line.
[[gnu::format(printf, 1, 2)]] void ReportStatus(const char* format, ...);

// Shows a text as it stands: for texts from the peer, which are never used as a format.
void ReportStatusText(const std::string& text);

}  // namespace tavrix::server
