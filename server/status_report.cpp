#include "status_report.h"

#include <cstdarg>
#include <cstdio>

#include "control_characters.h"
#include "formatted_text.h"

namespace tavrix::server {

namespace {

std::function<void(const std::string&)>& StatusSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void SetStatusSink(std::function<void(const std::string&)> sink) {
    StatusSink() = std::move(sink);
}

void ReportStatus(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatText(format, arguments);
    va_end(arguments);
    ReportStatusText(text);
}

void ReportStatusText(const std::string& text) {
    // A headless server (no screen to show its window on) still tells its operator; texts from
    // the peer are written with control characters masked, so they cannot drive a terminal.
    std::fprintf(stderr, "TavrixServer: %s\n", MaskControlCharacters(text).c_str());
    if (StatusSink()) {
        StatusSink()(text);
    }
}

}  // namespace tavrix::server
