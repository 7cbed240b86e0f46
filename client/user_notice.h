// Every error and notice of the handheld reaches the user here, one line of text at a time.
//
// A notice first ends the view that is showing, so the user is back at the connect dialog once
// the notice is gone.
#pragma once

#include <functional>
#include <string>

namespace tavrix::client {

// Where notices go: the application shows a message box and returns once the user has
// dismissed it; tests record them. Without a sink a notice goes nowhere.
void SetNoticeSink(std::function<void(const std::string&)> sink);

// The view dialog that is showing, by the command that ends it. NotifyUser ends a registered
// view and withdraws it before its notice is shown.
void RegisterView(std::function<void()> closeView);
void WithdrawView();
bool IsViewRegistered();

// Formats by printf rules (at most 8191 bytes, a longer text is cut) and notifies the user.
[[gnu::format(printf, 1, 2)]] void NotifyUser(const char* format, ...);

// Notifies the user of a text as it stands: for texts from the server, which are never used as
// a format.
void NotifyUserText(const std::string& text);

}  // namespace tavrix::client
