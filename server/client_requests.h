// What the server does on the client's requests for a preview and for input, and what it must
// hear of a connection's start and end. The connection is given one at construction, so every
// request it accepts has somewhere to go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "message_channel.h"
#include "wire_protocol.h"

namespace tavrix::server {

class ClientRequests {
public:
    virtual ~ClientRequests() = default;
    // The preview at the view's size, or at `size` (a fast session's PreviewRequest).
    virtual void SendScreenPreview(std::optional<PreviewRequest> size) = 0;
    virtual void InjectMouse(const MouseInput& input) = 0;
    virtual void InjectKey(const KeyInput& input) = 0;
    virtual void InjectWheel(const WheelInput& input) = 0;
    virtual void InjectKeysym(const KeysymInput& input) = 0;
    // The client's clipboard text (UTF-8, at most kMaxClipboardText bytes) for the desktop's.
    virtual void OfferClipboardText(const std::string& text) = 0;
    // What the desktop gives a fast session beyond the base protocol: kGrantWheel and
    // kGrantKeysyms where it takes input, kGrantClipboard where it has a clipboard.
    virtual std::uint16_t DesktopFeatures() const = 0;
    // A client signed in on `channel`, which stays open until OnConnectionEnd; `granted` holds
    // the kGrant... bits of its fast session, 0 for none.
    virtual void OnSignIn(std::uint16_t granted, MessageChannel& channel) = 0;
    // The signed-in client's send queue emptied.
    virtual void OnSendQueueDrained() = 0;
    // A client connection ended, whichever side ended it and whether or not it had signed in.
    virtual void OnConnectionEnd() = 0;
};

}  // namespace tavrix::server
