// The client's requests carried out on the desktop: the preview from the capture session, input
// through the desktop's injector.
#pragma once

#include "client_requests.h"

namespace tavrix::server {

class CaptureSession;
class DesktopInput;
class StatusReport;

class DesktopRequests final : public ClientRequests {
public:
    // The preview of `capture` reports its troubles on `status`. Through `input` go input
    // injection, the reset of the last mouse state at sign-in and the release of held buttons
    // and keysyms when a connection ends; without it (nullptr), input requests have no effect. All
    // three must outlive this object.
    DesktopRequests(StatusReport& status, CaptureSession& capture, DesktopInput* input);

    void SendScreenPreview(std::optional<PreviewRequest> size) override;
    void InjectMouse(const MouseInput& input) override;
    void InjectKey(const KeyInput& input) override;
    void InjectWheel(const WheelInput& input) override;
    void InjectKeysym(const KeysymInput& input) override;
    void OfferClipboardText(const std::string& text) override;
    std::uint16_t DesktopFeatures() const override;
    void OnSignIn(std::uint16_t granted) override;
    void OnConnectionEnd() override;

private:
    StatusReport& status_;
    CaptureSession& capture_;
    DesktopInput* input_;
};

}  // namespace tavrix::server
