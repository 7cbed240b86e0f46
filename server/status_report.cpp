#include "status_report.h"

#include <cstdarg>
#include <cstdio>

#include "control_characters.h"
#include "formatted_text.h"

namespace tavrix::server {

namespace {

// A headless server (no screen to show its window on) still tells its operator; texts from the
// peer are written with control characters masked, so they cannot drive a terminal.
void WriteToLog(const std::string& text) {
    std::fprintf(stderr, "TavrixServer: %s\n", MaskControlCharacters(text).c_str());
}

}  // namespace

void StatusReport::Report(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatText(format, arguments);
    va_end(arguments);
    ReportText(text);
}

void StatusReport::ReportText(const std::string& text) {
    WriteToLog(text);
    if (view_ != nullptr) {
        view_->ShowStatus(text);
    }
}

void StatusReport::Note(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatText(format, arguments);
    va_end(arguments);
    WriteToLog(text);
}

}  // namespace tavrix::server
