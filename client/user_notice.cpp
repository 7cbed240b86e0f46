#include "user_notice.h"

#include <cstdarg>

#include "formatted_text.h"

namespace tavrix::client {

namespace {

std::function<void(const std::string&)>& NoticeSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

std::function<void()>& RegisteredView() {
    static std::function<void()> closeView;
    return closeView;
}

}  // namespace

void SetNoticeSink(std::function<void(const std::string&)> sink) {
    NoticeSink() = std::move(sink);
}

void RegisterView(std::function<void()> closeView) {
    RegisteredView() = std::move(closeView);
}

void WithdrawView() {
    RegisteredView() = nullptr;
}

bool IsViewRegistered() {
    return static_cast<bool>(RegisteredView());
}

void NotifyUser(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatText(format, arguments);
    va_end(arguments);
    NotifyUserText(text);
}

void NotifyUserText(const std::string& text) {
    // Withdrawn before it is called: ending the view may run code that notifies again.
    if (const std::function<void()> closeView = std::move(RegisteredView()); closeView) {
        WithdrawView();
        closeView();
    }
    if (NoticeSink()) {
        NoticeSink()(text);
    }
}

}  // namespace tavrix::client
