#include "desktop_requests.h"

#include "client_connection.h"
#include "input_injection.h"
#include "screen_preview.h"

namespace tavrix::server {

void InstallDesktopRequests(platform::InputInjector* injector) {
    SetInputInjector(injector);
    ClientRequestHandlers& handlers = TheClientRequestHandlers();
    handlers.sendScreenPreview = SendScreenPreview;
    handlers.injectMouse = InjectMouse;
    handlers.injectKey = InjectKey;
    handlers.onSignIn = ResetLastMouseState;
    handlers.onConnectionEnd = ReleaseHeldButtons;
}

}  // namespace tavrix::server
