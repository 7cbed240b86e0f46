#include "capture_state.h"

#include <cstddef>

#include "block_scheduler.h"
#include "capture_geometry.h"
#include "client_link.h"
#include "image_encoders.h"
#include "server_settings.h"
#include "tick_count.h"
#include "view_changes.h"
#include "wire_limits.h"

namespace tavrix::server {

CaptureState captureState;

namespace {

platform::CaptureSource* captureSource = nullptr;

template <class T>
void Release(std::vector<T>& buffer) {
    buffer = std::vector<T>();
}

std::size_t Bytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
    return static_cast<std::size_t>(width * height * bytesPerPixel);
}

// Everything of RebuildCapture after FreeCapture; false leaves a partly built state.
bool Build(CaptureState& state) {
    int width = 0;
    int height = 0;
    if (captureSource == nullptr || !captureSource->Measure(width, height) || width < 1 ||
        height < 1) {
        return false;
    }
    state.screenWidth = width;
    state.screenHeight = height;
    const int blockSize =
        EffectiveBlockSize(serverSettings.blockSize, serverSettings.useJpeg != 0, width, height);
    if (blockSize == 0) {
        return false;
    }
    state.blockSize = blockSize;

    const ViewRect view =
        ClampView({state.viewX, state.viewY, state.viewWidth, state.viewHeight}, width, height);
    state.viewX = view.x;
    state.viewY = view.y;
    state.viewWidth = view.width;
    state.viewHeight = view.height;

    // Surface rows are padded to 4 bytes, as the capture sources write them.
    state.viewStride = (view.width * kBytesPerPixel + 3) & ~3;
    state.viewSurface.assign(Bytes(state.viewStride, view.height, 1), 0);
    // All 0, so the first comparison takes every pixel that is not black.
    state.viewCopy.assign(Bytes(view.width, view.height, kBytesPerPixel), 0);
    state.blockScratch.resize(Bytes(blockSize, blockSize, kBytesPerPixel));
    state.blockMessage.resize(sizeof(BlockUpdateHeader) +
                              static_cast<std::size_t>(BlockImageCapacity(blockSize)));

    const BlockGrid grid = BlockGrid::For(width, height, blockSize);
    state.cols = grid.cols;
    state.rows = grid.rows;
    const auto count = static_cast<std::size_t>(grid.Count());
    state.currentVersion.assign(count, 1);
    state.sentVersion.assign(count, 0);
    // Every block may go out at once: its wait ended a tick ago.
    state.nextSendTick.assign(count, platform::GetTickCount() - 1);
    state.bumpFrame.assign(count, 0);

    return captureSource->Copy(view.x, view.y, view.width, view.height, state.viewSurface.data(),
                               state.viewStride);
}

// Whether the desktop now measures other than the grid was built for. One that cannot be
// measured counts as unchanged: its copy fails, which leads to a rebuild all the same.
bool DesktopResized(const CaptureState& state) {
    int width = 0;
    int height = 0;
    return captureSource != nullptr && captureSource->Measure(width, height) &&
           (width != state.screenWidth || height != state.screenHeight);
}

bool ClientKnowsGrid(const CaptureState& state) {
    const ServerReply& told = state.announced;
    return told.blockSize == state.blockSize && told.desktopWidth == state.screenWidth &&
           told.desktopHeight == state.screenHeight;
}

ServerReply GridReply(const CaptureState& state) {
    return ServerReply{state.blockSize, state.screenWidth, state.screenHeight,
                       serverSettings.useJpeg};
}

// A client takes a new reply at any time and moves its view to the desktop's top-left corner;
// the view goes there too. At its clamped size it fits the desktop anywhere, and the rebuild
// that made the grid has left nothing that depends on its place.
void AnnounceNewGrid(CaptureState& state) {
    state.viewX = 0;
    state.viewY = 0;
    state.announced = GridReply(state);
    std::uint8_t bytes[sizeof(ServerReply)];
    WriteRecord(state.announced, bytes);
    SendToClient(bytes, PTYPE_SERVERREPLY, sizeof(bytes));
}

// Moves the client's latest request into the view; false when there was none.
bool TakePendingView(CaptureState& state) {
    if (!state.viewPending) {
        return false;
    }
    state.viewX = state.pendingView.x;
    state.viewY = state.pendingView.y;
    state.viewWidth = state.pendingView.width;
    state.viewHeight = state.pendingView.height;
    state.viewSequence = state.pendingView.sequence;
    state.viewPending = false;
    return true;
}

}  // namespace

void ResetCaptureState() {
    captureState = CaptureState{};
}

void SetCaptureSource(platform::CaptureSource* source) {
    // Nothing built from another source may be captured into.
    FreeCapture();
    captureSource = source;
}

platform::CaptureSource* TheCaptureSource() {
    return captureSource;
}

bool RebuildCapture() {
    FreeCapture();
    // A half-built state would send black blocks; without one, frames only run the scheduler.
    if (!Build(captureState)) {
        FreeCapture();
        return false;
    }
    return true;
}

void FreeCapture() {
    CaptureState& state = captureState;
    Release(state.viewSurface);
    state.viewStride = 0;
    Release(state.viewCopy);
    Release(state.blockScratch);
    Release(state.blockMessage);
    state.cols = 0;
    state.rows = 0;
    Release(state.currentVersion);
    Release(state.sentVersion);
    Release(state.nextSendTick);
    Release(state.bumpFrame);
}

ServerReply AnnounceGrid() {
    CaptureState& state = captureState;
    if (BlockCount() == 0 || DesktopResized(state)) {
        RebuildCapture();
    }
    state.announced = GridReply(state);
    return state.announced;
}

void CaptureFrame() {
    CaptureState& state = captureState;
    if (!IsClientSignedIn()) {
        state.captureReady = false;
        state.viewPending = false;
        state.frameNumber = -1;
        return;
    }
    ++state.frameNumber;
    const bool viewTaken = TakePendingView(state);
    // A failed build or copy is tried again on the next frame rather than left until the next
    // request; a desktop that changed size (xrandr, a monitor plugged in or out) gets a grid of
    // its own, since blocks of the old one would land in the wrong places.
    if (viewTaken || !state.captureReady || DesktopResized(state)) {
        state.captureReady = RebuildCapture();
    }
    if (state.captureReady && !ClientKnowsGrid(state)) {
        AnnounceNewGrid(state);
    }
    if (state.captureReady) {
        // A failed copy leaves the surface as it was; the desktop may have changed size since it
        // was measured, so the next frame measures and rebuilds.
        state.captureReady =
            captureSource->Copy(state.viewX, state.viewY, state.viewWidth, state.viewHeight,
                                state.viewSurface.data(), state.viewStride);
        if (state.captureReady) {
            TrackViewChanges(state);
        }
    }
    RunBlockScheduler();
}

std::int32_t BlockCount() {
    return captureState.cols * captureState.rows;
}

}  // namespace tavrix::server
