#include "view_announce.h"

#include <algorithm>

#include "remote_frame.h"
#include "view_offset.h"
#include "view_state.h"
#include "wire_protocol.h"

namespace tavrix::client {

void AnnounceView(ViewState& viewState, ServerLink& link) {
    ++viewState.sequence;
    const ViewRequest view{viewState.viewX,          viewState.viewY,    viewState.viewportWidth,
                           viewState.viewportHeight, viewState.sequence, 0};
    std::uint8_t bytes[sizeof(ViewRequest)];
    WriteRecord(view, bytes);
    link.SendIfConnected(bytes, PTYPE_CLIENTSETTINGS, sizeof(bytes));
}

void MoveView(RemoteView& view, ServerLink& link, std::int32_t x, std::int32_t y) {
    ViewState& viewState = view.state;
    std::fill(view.frame.versions.begin(), view.frame.versions.end(), 0);
    viewState.viewX = x;
    viewState.viewY = y;
    AnnounceView(viewState, link);
}

void ResizeView(RemoteView& view, ServerLink& link, Viewport viewport) {
    ViewState& viewState = view.state;
    if (viewport == viewState.CurrentViewport()) {
        return;
    }
    viewState.viewportWidth = viewport.width;
    viewState.viewportHeight = viewport.height;
    if (link.IsConnected()) {
        viewState.viewX = ClampViewOffset(viewState.viewX, viewport.width, viewState.desktopWidth);
        viewState.viewY =
            ClampViewOffset(viewState.viewY, viewport.height, viewState.desktopHeight);
        AnnounceView(viewState, link);
    }
    CreateFrame(view);
}

}  // namespace tavrix::client
