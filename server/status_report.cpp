#include "status_report.h"

#include <cstdarg>
#include <cstdio>

#include "control_characters.h"
#include "formatted_text.h"

namespace tavrix::server {

void StatusReport::Report(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatText(format, arguments);
    va_end(arguments);
    ReportText(text);
}

void StatusReport::ReportText(const std::string& text) {
    // A headless server (no screen to show its window on) still tells its operator; texts from
    // the peer are written with control characters masked, so they cannot drive a terminal.
    std::fprintf(stderr, "TavrixServer: %s\n", MaskControlCharacters(text).c_str());
    if (view_ != nullptr) {
        view_->ShowStatus(text);
    }
}

}  // namespace tavrix::server
