// The desktop's clipboard as text, both ways: what it holds reaches a listener each time it
// changes, and text the client copied becomes what it holds. Nothing of the text is ever logged.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tavrix::platform {

// What the desktop's clipboard holds: its text, or only the news that it was too large to take.
struct ClipboardContent {
    std::string text;  // UTF-8; empty when tooLarge
    bool tooLarge = false;
};

class DesktopClipboard {
public:
    virtual ~DesktopClipboard() = default;

    // Calls `changed` on the event loop whenever the desktop's clipboard takes new text (text of
    // more than `limit` bytes as tooLarge); nullptr stops the calls. Text the clipboard took from
    // Offer is not reported back.
    virtual void Watch(std::function<void(const ClipboardContent&)> changed, std::size_t limit) = 0;
    // Makes `text` what the desktop's clipboard holds (and its primary selection where it has
    // one), until something on the desktop copies anew.
    virtual void Offer(const std::string& text) = 0;
};

}  // namespace tavrix::platform
