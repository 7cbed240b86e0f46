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

void RemoteView::Announce(ServerLink& link) {
    AnnounceView(state_, link);
    if (state_.fastSession) {
        SendVerifyBlocks(link);
    }
}

void RemoteView::MoveView(ServerLink& link, std::int32_t x, std::int32_t y) {
    if (!state_.fastSession) {
        std::fill(frame_.versions.begin(), frame_.versions.end(), 0);
    }
    state_.viewX = x;
    state_.viewY = y;
    if (state_.fastSession) {
        ShowHeldDesktop();
    }
    Announce(link);
}

void RemoteView::ResizeView(ServerLink& link, Viewport viewport) {
    if (viewport == state_.CurrentViewport()) {
        return;
    }
    state_.viewportWidth = viewport.width;
    state_.viewportHeight = viewport.height;
    if (link.IsConnected()) {
        state_.viewX = ClampViewOffset(state_.viewX, viewport.width, state_.desktopWidth);
        state_.viewY = ClampViewOffset(state_.viewY, viewport.height, state_.desktopHeight);
        Announce(link);
    }
    // The held desktop stays valid whatever the view's size.
    if (state_.fastSession) {
        BuildPicture();
    } else {
        CreateFrame();
    }
}

}  // namespace tavrix::client
