#include "user_notice.h"

#include <cstdarg>
#include <utility>

#include "formatted_text.h"

namespace tavrix::client {

void UserNotice::NotifyUser(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatText(format, arguments);
    va_end(arguments);
    NotifyUserText(text);
}

void UserNotice::NotifyUserText(const std::string& text) {
    // Withdrawn before it is called: ending the view may run code that notifies again.
    if (ClosableView* view = view_) {
        WithdrawView();
        view->CloseView();
    }
    shower_.ShowNotice(text);
}

void UserNotice::RemarkText(const std::string& text) {
    if (std::exchange(remarking_, true)) {
        return;
    }
    shower_.ShowNotice(text);
    remarking_ = false;
}

}  // namespace tavrix::client
