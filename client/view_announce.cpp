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

void RemoteView::MoveView(ServerLink& link, std::int32_t x, std::int32_t y) {
    std::fill(frame.versions.begin(), frame.versions.end(), 0);
    state.viewX = x;
    state.viewY = y;
    AnnounceView(state, link);
}

void RemoteView::ResizeView(ServerLink& link, Viewport viewport) {
    if (viewport == state.CurrentViewport()) {
        return;
    }
    state.viewportWidth = viewport.width;
    state.viewportHeight = viewport.height;
    if (link.IsConnected()) {
        state.viewX = ClampViewOffset(state.viewX, viewport.width, state.desktopWidth);
        state.viewY = ClampViewOffset(state.viewY, viewport.height, state.desktopHeight);
        AnnounceView(state, link);
    }
    CreateFrame();
}

}  // namespace tavrix::client
