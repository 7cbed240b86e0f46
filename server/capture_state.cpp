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

}  // namespace

void ResetCaptureState() {
    captureState = CaptureState{};
    schedulerCursor = 0;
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

void CaptureFrame() {
    CaptureState& state = captureState;
    if (!IsClientSignedIn()) {
        state.captureReady = false;
        state.viewPending = false;
        state.frameNumber = -1;
        return;
    }
    ++state.frameNumber;
    const bool viewTaken = state.viewPending;
    if (viewTaken) {
        state.viewX = state.pendingView.x;
        state.viewY = state.pendingView.y;
        state.viewWidth = state.pendingView.width;
        state.viewHeight = state.pendingView.height;
        state.viewSequence = state.pendingView.sequence;
        state.viewPending = false;
    }
    // A failed build is tried again on the next frame rather than left until the next request.
    if (viewTaken || !state.captureReady) {
        state.captureReady = RebuildCapture();
    }
    if (!state.viewSurface.empty()) {
        // A failed copy leaves the surface as it was, which then compares equal.
        captureSource->Copy(state.viewX, state.viewY, state.viewWidth, state.viewHeight,
                            state.viewSurface.data(), state.viewStride);
        TrackViewChanges(state);
    }
    RunBlockScheduler();
}

std::int32_t BlockCount() {
    return captureState.cols * captureState.rows;
}

}  // namespace tavrix::server
