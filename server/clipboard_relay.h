// The desktop's clipboard and a fast session's client, both ways, while a client whose grant
// named the clipboard is signed in: what the desktop copies goes to the client as
// PTYPE_CLIPBOARDTEXT (its text, or only the news that it was too large), and the client's text
// becomes what the desktop's clipboard holds. Nothing of the text is ever logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop_clipboard.h"
#include "message_channel.h"

namespace tavrix::server {

class ClipboardRelay {
public:
    // clipboard: the back end's, nullptr where the desktop has none; it must outlive the relay.
    explicit ClipboardRelay(platform::DesktopClipboard* clipboard);
    // Stops watching.
    ~ClipboardRelay();
    ClipboardRelay(const ClipboardRelay&) = delete;
    ClipboardRelay& operator=(const ClipboardRelay&) = delete;

    bool ReachesClipboard() const { return clipboard_ != nullptr; }

    // A client signed in on `channel`, which must stay open until Stop: where `granted` names
    // kGrantClipboard, the desktop's clipboard is watched for it afresh (the back end tells what
    // it holds as the watch starts, and each change after), else the relay stops.
    void Start(std::uint16_t granted, MessageChannel& channel);
    // The client's connection ended: the clipboard is no longer watched.
    void Stop();
    // The client's send queue emptied: the text held back meanwhile goes.
    void OnSendQueueDrained();
    // The client's text becomes what the desktop's clipboard holds, while it is watched for it.
    void Offer(const std::string& text);

private:
    void OnChanged(const platform::ClipboardContent& content);
    void Send(const platform::ClipboardContent& content);

    platform::DesktopClipboard* const clipboard_;
    // The signed-in client's channel while the clipboard is watched for it.
    MessageChannel* channel_ = nullptr;
    // The latest text that came while earlier messages still waited to be sent: a client that
    // does not read gets only the last of many changes, and the queue holds at most one.
    std::optional<platform::ClipboardContent> held_;
};

}  // namespace tavrix::server
