#include "view_announce.h"

#include "remote_frame.h"
#include "server_connection.h"
#include "wire_protocol.h"

namespace tavrix::client {

void AnnounceView() {
    ++viewState.sequence;
    const ViewRequest view{viewState.viewX,          viewState.viewY,    viewState.viewportWidth,
                           viewState.viewportHeight, viewState.sequence, 0};
    std::uint8_t bytes[sizeof(ViewRequest)];
    WriteRecord(view, bytes);
    SendIfConnected(bytes, PTYPE_CLIENTSETTINGS, sizeof(bytes));
}

void ResizeView(Viewport viewport) {
    if (viewport == viewState.CurrentViewport()) {
        return;
    }
    viewState.viewportWidth = viewport.width;
    viewState.viewportHeight = viewport.height;
    if (IsConnected()) {
        // Not clamped at 0: on a desktop smaller than the viewport the view starts left of or
        // above it.
        if (viewState.viewX + viewport.width > viewState.desktopWidth) {
            viewState.viewX = viewState.desktopWidth - viewport.width;
        }
        if (viewState.viewY + viewport.height > viewState.desktopHeight) {
            viewState.viewY = viewState.desktopHeight - viewport.height;
        }
        AnnounceView();
    }
    CreateFrame();
}

}  // namespace tavrix::client
