#include "desktop_requests.h"

#include "capture_session.h"
#include "clipboard_relay.h"
#include "input_injection.h"

namespace tavrix::server {

namespace {

// Hands the input to the desktop's injection, where the desktop takes input.
template <class Input>
void Deliver(DesktopInput* desktop, void (DesktopInput::*inject)(const Input&),
             const Input& input) {
    if (desktop != nullptr) {
        (desktop->*inject)(input);
    }
}

}  // namespace

DesktopRequests::DesktopRequests(StatusReport& status, CaptureSession& capture, DesktopInput* input,
                                 ClipboardRelay* clipboard)
    : status_(status), capture_(capture), input_(input), clipboard_(clipboard) {}

void DesktopRequests::SendScreenPreview(std::optional<PreviewRequest> size) {
    capture_.SendScreenPreview(status_, size);
}

void DesktopRequests::InjectMouse(const MouseInput& input) {
    Deliver(input_, &DesktopInput::InjectMouse, input);
}

void DesktopRequests::InjectKey(const KeyInput& input) {
    Deliver(input_, &DesktopInput::InjectKey, input);
}

void DesktopRequests::InjectWheel(const WheelInput& input) {
    Deliver(input_, &DesktopInput::InjectWheel, input);
}

void DesktopRequests::InjectKeysym(const KeysymInput& input) {
    Deliver(input_, &DesktopInput::InjectKeysym, input);
}

void DesktopRequests::OfferClipboardText(const std::string& text) {
    if (clipboard_ != nullptr) {
        clipboard_->Offer(text);
    }
}

std::uint16_t DesktopRequests::DesktopFeatures() const {
    const bool input = input_ != nullptr && input_->TakesInput();
    const bool clipboard = clipboard_ != nullptr && clipboard_->ReachesClipboard();
    return static_cast<std::uint16_t>((input ? kGrantWheel | kGrantKeysyms : 0) |
                                      (clipboard ? kGrantClipboard : 0));
}

void DesktopRequests::OnSignIn(std::uint16_t granted, MessageChannel& channel) {
    if (input_ != nullptr) {
        input_->ForgetLastMouseState();
    }
    if (clipboard_ != nullptr) {
        clipboard_->Start(granted, channel);
    }
}

void DesktopRequests::OnSendQueueDrained() {
    if (clipboard_ != nullptr) {
        clipboard_->OnSendQueueDrained();
    }
}

void DesktopRequests::OnConnectionEnd() {
    if (input_ != nullptr) {
        input_->ReleaseHeldButtons();
        input_->ReleaseHeldKeysyms();
    }
    if (clipboard_ != nullptr) {
        clipboard_->Stop();
    }
}

}  // namespace tavrix::server
