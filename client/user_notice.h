// Every error and notice of the handheld reaches the user here, one line of text at a time.
//
// A notice first ends the view that is showing, so the user is back at the connect dialog once
// the notice is gone.
#pragma once

#include <string>

#include "closable_view.h"
#include "notice_shower.h"

namespace tavrix::client {

class UserNotice {
public:
    // Notices are shown by shower, which outlives this object.
    explicit UserNotice(NoticeShower& shower) : shower_(shower) {}

    // The view that is showing, registered while it shows. NotifyUser ends a registered view
    // and withdraws it before its notice is shown.
    void RegisterView(ClosableView& view) { view_ = &view; }
    void WithdrawView() { view_ = nullptr; }
    bool IsViewRegistered() const { return view_ != nullptr; }

    // Formats by printf rules (at most 8191 bytes, a longer text is cut) and notifies the user.
    [[gnu::format(printf, 2, 3)]] void NotifyUser(const char* format, ...);

    // Notifies the user of a text as it stands: for texts from the server, which are never used
    // as a format.
    void NotifyUserText(const std::string& text);

    // Tells the user something that ends nothing: the view goes on showing. A remark that comes
    // while another is shown is left out, so that remarks never pile up one inside the other.
    void RemarkText(const std::string& text);

private:
    NoticeShower& shower_;
    ClosableView* view_ = nullptr;
    bool remarking_ = false;
};

}  // namespace tavrix::client
