#include "desktop_requests.h"

#include "capture_session.h"
#include "client_connection.h"
#include "input_injection.h"

namespace tavrix::server {

void InstallDesktopRequests(ClientRequestHandlers& handlers, StatusReport& status,
                            CaptureSession& capture, DesktopInput* input) {
    handlers.sendScreenPreview = [&status, &capture] { capture.SendScreenPreview(status); };
    if (input == nullptr) {
        handlers.injectMouse = {};
        handlers.injectKey = {};
        handlers.onSignIn = {};
        handlers.onConnectionEnd = {};
        return;
    }
    handlers.injectMouse = [input](const MouseInput& mouse) { input->InjectMouse(mouse); };
    handlers.injectKey = [input](const KeyInput& key) { input->InjectKey(key); };
    handlers.onSignIn = [input] { input->ForgetLastMouseState(); };
    handlers.onConnectionEnd = [input] { input->ReleaseHeldButtons(); };
}

}  // namespace tavrix::server
