// Every error and notice of the handheld reaches the user here, one line of text at a time.
//
// A notice first ends the view that is showing, so the user is back at the connect dialog once
// the notice is gone.
#pragma once

#include <functional>
#include <string>

namespace tavrix::client {

class UserNotice {
public:
    using Sink = std::function<void(const std::string&)>;

    // Where notices go: the application shows a message box and returns once the user has
    // dismissed it; tests record them. Without a sink a notice goes nowhere.
    explicit UserNotice(Sink sink = nullptr) : sink_(std::move(sink)) {}
    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // The view dialog that is showing, by the command that ends it. NotifyUser ends a
    // registered view and withdraws it before its notice is shown.
    void RegisterView(std::function<void()> closeView) { closeView_ = std::move(closeView); }
    void WithdrawView() { closeView_ = nullptr; }
    bool IsViewRegistered() const { return static_cast<bool>(closeView_); }

    // Formats by printf rules (at most 8191 bytes, a longer text is cut) and notifies the user.
    [[gnu::format(printf, 2, 3)]] void NotifyUser(const char* format, ...);

    // Notifies the user of a text as it stands: for texts from the server, which are never used
    // as a format.
    void NotifyUserText(const std::string& text);

private:
    Sink sink_;
    std::function<void()> closeView_;
};

}  // namespace tavrix::client
