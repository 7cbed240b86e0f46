// The clipboard of a wlroots compositor through its data control (zwlr_data_control_manager_v1),
// on a connection of its own read on the event loop. The seat's selection is read as text through
// a pipe, and text offered becomes the selection and the primary selection, written to each
// program that asks for it; neither waits on the other side. A connection that fails is the
// compositor's loss.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "desktop_clipboard.h"
#include "outcome.h"

namespace tavrix::platform {

class WlrootsLoss;

class WlrootsClipboard final : public DesktopClipboard {
public:
    // The loss is shared with the capture, the change watch and the input on the same
    // compositor, and outlives the clipboard.
    explicit WlrootsClipboard(WlrootsLoss& loss);
    ~WlrootsClipboard() override;
    WlrootsClipboard(const WlrootsClipboard&) = delete;
    WlrootsClipboard& operator=(const WlrootsClipboard&) = delete;

    // Connects to the compositor named by WAYLAND_DISPLAY and takes the data device of its
    // first seat. Returns why the clipboard cannot be reached (no compositor, no data control),
    // empty when it can. Needs the Qt application, whose event loop does the transfers.
    Outcome Open();

    void Watch(std::function<void(const ClipboardContent&)> changed, std::size_t limit) override;
    void Offer(const std::string& text) override;

    // Named here for the protocol's listeners, which live beside it in the .cpp file.
    struct Connection;

private:
    std::string Connect();
    void ReadEvents();

    WlrootsLoss& loss_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::platform
