#include "desktop_requests.h"

#include "capture_session.h"
#include "input_injection.h"

namespace tavrix::server {

DesktopRequests::DesktopRequests(StatusReport& status, CaptureSession& capture, DesktopInput* input)
    : status_(status), capture_(capture), input_(input) {}

void DesktopRequests::SendScreenPreview() {
    capture_.SendScreenPreview(status_);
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

void DesktopRequests::OnSignIn() {
    if (input_ != nullptr) {
        input_->ForgetLastMouseState();
    }
}

void DesktopRequests::OnConnectionEnd() {
    if (input_ != nullptr) {
        input_->ReleaseHeldButtons();
    }
}

}  // namespace tavrix::server
