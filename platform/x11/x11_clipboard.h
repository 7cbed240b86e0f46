// The X display's clipboard, on a connection and an unmapped window of its own, read on the
// event loop: the XFixes extension tells when another program takes the CLIPBOARD selection,
// whose text is then read; text offered becomes both CLIPBOARD and PRIMARY, with our window
// their owner, answering every program that asks, until another program takes them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "desktop_clipboard.h"
#include "outcome.h"

union _XEvent;

namespace tavrix::platform {

class X11DisplayLoss;

class X11Clipboard final : public DesktopClipboard {
public:
    // With a loss, a connection that breaks is reported there instead of ending the process; the
    // loss outlives the clipboard.
    explicit X11Clipboard(X11DisplayLoss* loss = nullptr);
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // Connects to the display named by DISPLAY; fails for good when the display or its XFixes
    // extension cannot be had. Needs the Qt application, whose event loop reads the display.
    Outcome Open();

    // Reads what the clipboard holds at once, when another program owns it, and again at each
    // change.
    void Watch(std::function<void(const ClipboardContent&)> changed, std::size_t limit) override;
    void Offer(const std::string& text) override;

private:
    struct Connection;
    void ReadEvents();
    void Dispatch(const _XEvent& event);
    void StartRead(unsigned long owner, unsigned long time);
    // Puts the reading under way aside (see Connection::retired).
    void EndRead();
    void DropRetiredReads();

    X11DisplayLoss* loss_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::platform
