// The client's requests carried out on the desktop: the preview from the capture session, input
// through the desktop's injector, clipboard text through the clipboard relay.
#pragma once

#include "client_requests.h"

namespace tavrix::server {

class CaptureSession;
class ClipboardRelay;
class DesktopInput;
class StatusReport;

class DesktopRequests final : public ClientRequests {
public:
    // The preview of `capture` reports its troubles on `status`. Through `input` go input
    // injection, the reset of the last mouse state at sign-in and the release of held buttons
    // and keysyms when a connection ends; without it (nullptr), input requests have no effect.
    // Through `clipboard` go the desktop's clipboard and the client's; without it, neither. All
    // must outlive this object.
    DesktopRequests(StatusReport& status, CaptureSession& capture, DesktopInput* input,
                    ClipboardRelay* clipboard = nullptr);

    void SendScreenPreview(std::optional<PreviewRequest> size) override;
    void InjectMouse(const MouseInput& input) override;
    void InjectKey(const KeyInput& input) override;
    void InjectWheel(const WheelInput& input) override;
    void InjectKeysym(const KeysymInput& input) override;
    void OfferClipboardText(const std::string& text) override;
    std::uint16_t DesktopFeatures() const override;
    void OnSignIn(std::uint16_t granted, MessageChannel& channel) override;
    void OnSendQueueDrained() override;
    void OnConnectionEnd() override;

private:
    StatusReport& status_;
    CaptureSession& capture_;
    DesktopInput* input_;
    ClipboardRelay* clipboard_;
};

}  // namespace tavrix::server
