// The one-line status report that every part of the server writes: to standard error always,
// and to the control window's status line when the server has a window.
#pragma once

#include <string>

namespace tavrix::server {

// What shows the status line besides standard error: the control window.
class StatusView {
public:
    virtual ~StatusView() = default;
    virtual void ShowStatus(const std::string& text) = 0;
};

class StatusReport {
public:
    // view shows every report, and must outlive this report; nullptr for a server without a
    // window.
    explicit StatusReport(StatusView* view = nullptr) : view_(view) {}

    // Formats by printf rules (at most 8191 characters) and replaces the status line.
    [[gnu::format(printf, 2, 3)]] void Report(const char* format, ...);

    // Shows a text as it stands: for texts from the peer, which are never used as a format.
    void ReportText(const std::string& text);

    // Formats a line for the operator's log (standard error) alone: the status line keeps its
    // text.
    [[gnu::format(printf, 2, 3)]] void Note(const char* format, ...);

private:
    StatusView* view_;
};

}  // namespace tavrix::server
