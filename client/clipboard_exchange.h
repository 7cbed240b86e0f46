// Clipboard text between the phone and the desktop while signed in to a server whose grant names
// the clipboard: the desktop's text becomes the phone's clipboard, a change of the phone's
// clipboard goes to the desktop, and text of either side above kMaxClipboardText stays where it
// is, with a remark to the user. Text is never written anywhere but the two clipboards.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "server_link.h"
#include "user_notice.h"

namespace tavrix::client {

inline constexpr const char* kDesktopClipboardTooLarge =
    "The desktop's clipboard holds more than 1 MiB of text; it was not sent.";
inline constexpr const char* kPhoneClipboardTooLarge =
    "That text is more than 1 MiB; copy less to send it to the desktop.";

// The phone's own clipboard, as the exchange sets it.
class PhoneClipboard {
public:
    virtual ~PhoneClipboard() = default;
    // The clipboard (and the selection, where there is one) holds utf8 from now on.
    virtual void SetText(const std::string& utf8) = 0;
};

class ClipboardExchange {
public:
    // Sends through link; remarks go to notices. Both outlive the exchange.
    ClipboardExchange(ServerLink& link, UserNotice& notices) : link_(link), notices_(notices) {}

    // The clipboard the desktop's text goes to from now on; nullptr: none.
    void AttachClipboard(PhoneClipboard* clipboard) { clipboard_ = clipboard; }

    // A new connection: nothing is known of what the desktop holds.
    void StartConnection() { shared_.clear(); }

    // The payload of a PTYPE_CLIPBOARDTEXT from the server, at least its header long. False when
    // its length is not the header's and the text's (or the header's alone, for a text too
    // large): a breach the caller reports. Ignored where the grant does not name the clipboard.
    bool TakeDesktopText(std::span<const std::uint8_t> payload);

    // The phone's clipboard now holds utf8: sent while connected under a grant that names the
    // clipboard, unless it is empty or what both sides already hold (the desktop's own text,
    // set here).
    void PhoneTextChanged(const std::string& utf8);

private:
    bool Granted() const;

    ServerLink& link_;
    UserNotice& notices_;
    PhoneClipboard* clipboard_ = nullptr;
    // The text last passed between the two sides, either way; never sent back.
    std::string shared_;
};

}  // namespace tavrix::client
