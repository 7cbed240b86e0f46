#include "desktop_requests.h"

#include "capture_session.h"
#include "input_injection.h"

namespace tavrix::server {

DesktopRequests::DesktopRequests(StatusReport& status, CaptureSession& capture, DesktopInput* input)
    : status_(status), capture_(capture), input_(input) {}

void DesktopRequests::SendScreenPreview(std::optional<PreviewRequest> size) {
    capture_.SendScreenPreview(status_, size);
}

void DesktopRequests::InjectMouse(const MouseInput& input) {
    if (input_ != nullptr) {
        input_->InjectMouse(input);
    }
}

void DesktopRequests::InjectKey(const KeyInput& input) {
    if (input_ != nullptr) {
        input_->InjectKey(input);
    }
}

void DesktopRequests::InjectWheel(const WheelInput& input) {
    if (input_ != nullptr) {
        input_->InjectWheel(input);
    }
}

void DesktopRequests::InjectKeysym(const KeysymInput& input) {
    if (input_ != nullptr) {
        input_->InjectKeysym(input);
    }
}

// The desktop's clipboard is not reached from here: DesktopFeatures never names it, so no
// client's text comes.
void DesktopRequests::OfferClipboardText(const std::string& /*text*/) {}

std::uint16_t DesktopRequests::DesktopFeatures() const {
    return input_ != nullptr && input_->TakesInput() ? kGrantWheel | kGrantKeysyms : 0;
}

void DesktopRequests::OnSignIn(std::uint16_t /*granted*/) {
    if (input_ != nullptr) {
        input_->ForgetLastMouseState();
    }
}

void DesktopRequests::OnConnectionEnd() {
    if (input_ != nullptr) {
        input_->ReleaseHeldButtons();
        input_->ReleaseHeldKeysyms();
    }
}

}  // namespace tavrix::server
